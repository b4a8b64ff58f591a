/*
 * Handlers for the schedule op-codes: each reads a unique id or a whole item from the request
 * argument, calls the schedule manager and fills the payload with its error message or with the
 * item as stored afterwards. Add, update, remove, start and stop set broadcast only on success;
 * list, get and execute never set it. Start and stop share switchSchedule, which takes the
 * manager's no-save operation.
 */
#include "schedulehandlers.h"

#include "jsonkeys.h"
#include "jsonvalue.h"
#include "replypayload.h"
#include "schedulemanager.h"

namespace {

QString uniqueIdOf(const QJsonObject &params)
{
    return readJsonText(params.value(keyUniqueId()));
}

// Start and stop answer with the item as it is stored afterwards; the daemon saves the settings
// file before the answer goes, once for a burst of them.
using ScheduleSwitch = bool (ScheduleManager::*)(const QString &, QString &);

void switchSchedule(
    ScheduleSwitch operation, const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    const QString uniqueId = uniqueIdOf(params);
    QString message;
    // The manager writes its reason into message when it refuses.
    if (!(ScheduleManager::instance()->*operation)(uniqueId, message)) {
        payload = replyError(message);
        return;
    }
    // A change that succeeded but whose item can no longer be read answers the read's error and is
    // not broadcast.
    broadcast = replyStoredSchedule(uniqueId, payload);
}

} // namespace

// Reads the item back from the manager rather than echoing the request, so the reply carries what
// was stored; returns whether it could.
bool replyStoredSchedule(const QString &uniqueId, QJsonObject &payload)
{
    QString message;
    ScheduleItem item;
    if (!ScheduleManager::instance()->getSchedule(uniqueId, message, item)) {
        payload = replyError(message);
        return false;
    }
    payload = replyData(item);
    return true;
}

void handleScheduleList(const QJsonObject &, QJsonObject &payload, bool &)
{
    payload = replyData(ScheduleManager::instance()->getScheduleList());
}

void handleScheduleGet(const QJsonObject &params, QJsonObject &payload, bool &)
{
    replyStoredSchedule(uniqueIdOf(params), payload);
}

void handleScheduleAdd(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    // On success addSchedule leaves the new item's id here; on failure, the reason.
    QString idOrMessage;
    if (!ScheduleManager::instance()->addSchedule(ScheduleItem(params), idOrMessage)) {
        payload = replyError(idOrMessage);
        return;
    }
    broadcast = replyStoredSchedule(idOrMessage, payload);
}

void handleScheduleUpdate(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    const ScheduleItem item(params);
    QString message;
    if (!ScheduleManager::instance()->updateSchedule(item, message)) {
        payload = replyError(message);
        return;
    }
    broadcast = replyStoredSchedule(item.uniqueId(), payload);
}

void handleScheduleRemove(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    const QString uniqueId = uniqueIdOf(params);
    QString message;
    if (!ScheduleManager::instance()->removeSchedule(uniqueId, message)) {
        payload = replyError(message);
        return;
    }
    // The item is gone, so the reply carries only its id.
    payload = replyData(uniqueId);
    broadcast = true;
}

void handleScheduleStart(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    switchSchedule(&ScheduleManager::startScheduleNoSave, params, payload, broadcast);
}

void handleScheduleStop(const QJsonObject &params, QJsonObject &payload, bool &broadcast)
{
    switchSchedule(&ScheduleManager::stopScheduleNoSave, params, payload, broadcast);
}

void handleScheduleExecute(const QJsonObject &params, QJsonObject &payload, bool &)
{
    // The run goes on on its own thread; an unknown id ends there without a record.
    ScheduleManager::instance()->executeNow(uniqueIdOf(params), false);
    payload = replyData(QStringLiteral("ok!"));
}
