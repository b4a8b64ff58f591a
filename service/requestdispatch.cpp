#include "websocketdaemon.h"

#include "operatecode.h"
#include "recordhandlers.h"
#include "replypayload.h"
#include "schedulehandlers.h"
#include "schedulemanager.h"
#include "settinghandlers.h"
#include "websocketrequest.h"
#include "websocketresponse.h"

#include <QJsonValue>
#include <QMap>
#include <QWebSocket>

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

bool WebSocketDaemon::queueScheduleSwitch(QWebSocket *socket, const WebSocketRequest &request)
{
    bool broadcast = false;
    bool produced = false;
    const QString reply = buildReply(request, broadcast, produced);
    switchReplies.append(
        PendingReply { clientNumbers.value(socket), request.code(), broadcast, reply });
    switchSavePending |= broadcast;
    // Queued behind the frames already read: Qt hands over every whole frame of a read before
    // the event loop runs again.
    if (!switchFlushQueued) {
        switchFlushQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { flushScheduleSwitches(); }, Qt::QueuedConnection);
    }
    return produced;
}

void WebSocketDaemon::flushScheduleSwitches()
{
    switchFlushQueued = false;
    QList<PendingReply> replies = std::move(switchReplies);
    switchReplies.clear();
    if (switchSavePending) {
        switchSavePending = false;
        // Undone when the file could not take them: each change answers the failure instead,
        // and nothing is broadcast.
        QString failure;
        if (!ScheduleManager::instance()->saveHeldSwitches(failure)) {
            for (PendingReply &reply : replies) {
                if (!reply.broadcast)
                    continue;
                WebSocketResponse response(reply.code, QString());
                response.setPayload(replyError(failure));
                reply.text = response.toString();
                reply.broadcast = false;
            }
        }
    }
    if (replies.isEmpty())
        return;
    for (const PendingReply &reply : replies)
        deliverReply(reply.client, reply.broadcast, reply.text);
    // Whole answers into the kernel now: a client gives up on a frame whose rest does not come
    // within seconds, and the next burst's save may hold this thread that long.
    for (QWebSocket *client : qAsConst(clients))
        client->flush();
}

bool WebSocketDaemon::replySchedule(const QString &uniqueId, QJsonObject &payload)
{
    return replyStoredSchedule(uniqueId, payload);
}

bool WebSocketDaemon::replyMsSqlSetting(QJsonObject &payload)
{
    return replyCurrentMsSqlSetting(payload);
}
