#include "recordhandlers.h"

#include "backuplog.h"
#include "backuprecordview.h"
#include "cpageparam.h"
#include "jsonkeys.h"
#include "replypayload.h"
#include "schedulerecord.h"

#include <QJsonArray>
#include <QList>
#include <QVariant>

namespace {

using DeleteList = bool (ScheduleRecord::*)(const QList<qint64> &, qint64 *);

// The ids as the client's list views send them; each element converts the way a variant does
// (a number truncated, a text of digits read, anything else 0).
void deleteByIds(DeleteList operation, const QJsonObject &params, QJsonObject &payload)
{
    const QJsonArray ids = params.value(keyId()).toArray();
    QList<qint64> list;
    list.reserve(ids.size());
    for (const QJsonValue &id : ids)
        list.append(id.toVariant().toLongLong());
    if ((ScheduleRecord::instance()->*operation)(list, nullptr))
        payload = replyData(ids);
    else
        payload = replyError(QString());
}

// The reply's text, with the store's own words on a second line when it has some.
QString failureText(const QString &text)
{
    const QString cause = ScheduleRecord::lastFailure();
    return cause.isEmpty() ? text : text + QStringLiteral("\r\n") + cause;
}

} // namespace

void handleLogPage(const QJsonObject &params, QJsonObject &payload, bool &)
{
    BackupLogPage page;
    if (ScheduleRecord::instance()->selectPageDataAsBackupLog(CPageParam(params), page))
        payload = replyData(page.toJson());
    else
        payload = replyError(failureText(QStringLiteral("查询失败!")));
}

void handleRecordViewPage(const QJsonObject &params, QJsonObject &payload, bool &)
{
    BackupRecordViewPage page;
    if (ScheduleRecord::instance()->selectPageDataAsBackupRecordView(CPageParam(params), page))
        payload = replyData(page.toJson());
    else
        payload = replyError(failureText(QStringLiteral("备份记录查询失败!")));
}

void handleLogDelete(const QJsonObject &params, QJsonObject &payload, bool &)
{
    deleteByIds(&ScheduleRecord::deleteListDataAsBackupLog, params, payload);
}

void handleRecordViewDelete(const QJsonObject &params, QJsonObject &payload, bool &)
{
    deleteByIds(&ScheduleRecord::deleteListDataAsBackupRecordView, params, payload);
}
