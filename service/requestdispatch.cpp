#include "websocketdaemon.h"

#include "operatecode.h"
#include "recordhandlers.h"
#include "schedulehandlers.h"
#include "settinghandlers.h"
#include "websocketrequest.h"

#include <QJsonValue>
#include <QMap>

namespace {

// Op-codes with a handler. 110, 140, 141 and 142 are valid requests without one: they get the
// "bad request..." envelope. Built before main and never changed, so any thread may read it.
const QMap<qint32, RequestHandler> requestHandlers {
    { qint32(OperateCode::ScheduleList), &handleScheduleList },
    { qint32(OperateCode::ScheduleGet), &handleScheduleGet },
    { qint32(OperateCode::ScheduleAdd), &handleScheduleAdd },
    { qint32(OperateCode::ScheduleUpdate), &handleScheduleUpdate },
    { qint32(OperateCode::ScheduleRemove), &handleScheduleRemove },
    { qint32(OperateCode::ScheduleStart), &handleScheduleStart },
    { qint32(OperateCode::ScheduleStop), &handleScheduleStop },
    { qint32(OperateCode::MsSqlSettingGet), &handleMsSqlSettingGet },
    { qint32(OperateCode::FtpSettingGet), &handleFtpSettingGet },
    { qint32(OperateCode::FtpSettingSet), &handleFtpSettingSet },
    { qint32(OperateCode::MsSqlSettingSet), &handleMsSqlSettingSet },
    { qint32(OperateCode::DatabaseList), &handleDatabaseList },
    { qint32(OperateCode::LogPage), &handleLogPage },
    { qint32(OperateCode::RecordViewPage), &handleRecordViewPage },
    { qint32(OperateCode::ScheduleExecute), &handleScheduleExecute },
    { qint32(OperateCode::LogDelete), &handleLogDelete },
    { qint32(OperateCode::RecordViewDelete), &handleRecordViewDelete },
};

} // namespace

bool WebSocketDaemon::dispatchRequest(
    const WebSocketRequest &request, QJsonObject &payload, bool &broadcast)
{
    const RequestHandler handler = requestHandlers.value(request.code(), nullptr);
    if (!request.isValid() || !handler)
        return false;
    bool changed = false;
    handler(request.params().toObject(), payload, changed);
    if (payload.isEmpty())
        return false;
    broadcast = changed;
    return true;
}

bool WebSocketDaemon::replySchedule(const QString &uniqueId, QJsonObject &payload)
{
    return replyStoredSchedule(uniqueId, payload);
}

bool WebSocketDaemon::replyMsSqlSetting(QJsonObject &payload)
{
    return replyCurrentMsSqlSetting(payload);
}
