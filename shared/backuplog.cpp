/*
 * Builds execution log lines and pages of them, and converts both to and from JSON. The 64-bit
 * fields go through writeJsonInt64 on the way out and readJsonInt64 on the way back.
 */
#include "backuplog.h"

#include "jsonvalue.h"
#include "pagelist.h"
#include "timetext.h"

BackupLog::BackupLog(qint32 level, const QString &text, const QString &error)
    : level(level)
    , timestamp(currentSecsSinceEpoch())
    , text(text)
    , error(error)
{
    // A clock that has not been set yet may still read near zero; give it one more look.
    if (timestamp < 1000)
        timestamp = currentSecsSinceEpoch();
}

QJsonObject BackupLog::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1String("id"), writeJsonInt64(id));
    json.insert(QLatin1String("level"), level);
    json.insert(QLatin1String("timestamp"), writeJsonInt64(timestamp));
    json.insert(QLatin1String("text"), text);
    json.insert(QLatin1String("error"), error);
    return json;
}

// Every field, id and timestamp included, is taken from the JSON, so a parsed line keeps its
// stored time rather than the current one.
BackupLog BackupLog::fromJson(const QJsonObject &json)
{
    BackupLog log;
    log.id = readJsonInt64(json.value(QLatin1String("id")));
    log.level = readJsonInt(json.value(QLatin1String("level")));
    log.timestamp = readJsonInt64(json.value(QLatin1String("timestamp")));
    log.text = readJsonText(json.value(QLatin1String("text")));
    log.error = readJsonText(json.value(QLatin1String("error")));
    return log;
}

QJsonObject BackupLogPage::toJson() const
{
    return pageToJson(*this, list);
}

BackupLogPage BackupLogPage::fromJson(const QJsonObject &json)
{
    BackupLogPage page;
    // Assigning through the base reference fills only the paging fields inherited from CPageParam;
    // the rows are read separately into list.
    static_cast<CPageParam &>(page) = CPageParam(json);
    page.list = pageRowsFromJson<BackupLog>(json);
    return page;
}
