#include "schedulecallback.h"

#include "schedulemanager.h"
#include "vantorel.h"
#include "websocketdaemon.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

std::atomic<WebSocketDaemon *> theActiveDaemon { nullptr };
// Held while a dispatcher thread emits on the daemon, so the main thread cannot delete it
// between the load and the emit.
QMutex broadcastMutex;

void broadcastDueSchedule(const QString &uniqueId)
{
    QMutexLocker locker(&broadcastMutex);
    WebSocketDaemon *daemon = theActiveDaemon.load();
    if (daemon && !daemon->isPaused())
        emit daemon->signal_broadcastItem2Client(uniqueId);
}

} // namespace

void setActiveDaemon(WebSocketDaemon *daemon)
{
    QMutexLocker locker(&broadcastMutex);
    theActiveDaemon.store(daemon);
}

WebSocketDaemon *activeDaemon()
{
    return theActiveDaemon.load();
}

int scheduleCallback(int scheduleHandle, const char *uniqueId)
{
    const QString express = QString::fromUtf8(GetScheduleExpress(scheduleHandle));
    qDebug().noquote() << QStringLiteral("%1 uniqueId: [%2], cronExpress [%3] nextTime [%4]")
                              .arg(QString::number(scheduleHandle),
                                  QString::fromUtf8(uniqueId ? uniqueId : ""), express,
                                  QString::number(0));

    const QString id = QString::fromUtf8(uniqueId ? uniqueId : "");
    ScheduleManager *engine = ScheduleManager::instance();
    if (engine->containsSchedule(id)) {
        // The dispatcher has moved the schedule on to its next due time before calling back:
        // the schedule list shows that time, not none, while this run goes on.
        engine->setRunNextTimeAfterDue(id, scheduleHandle, GetScheduleNextTime2(uniqueId));
        engine->executeNow(id, true);
        broadcastDueSchedule(id);
    } else {
        RemoveSchedule(scheduleHandle);
    }
    return 1;
}
