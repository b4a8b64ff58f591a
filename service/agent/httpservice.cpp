#include "httpservice.h"

#include "schedulecallback.h"
#include "schedulemanager.h"
#include "serviceport.h"
#include "websocketdaemon.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdio>

HttpService::HttpService(int argc, char **argv)
    : QtService<QCoreApplication>(argc, argv, QStringLiteral("corvane-agent"))
{
    setServiceDescription(QStringLiteral("WebSocket service for corvane-agent"));
    setServiceFlags(CanBeSuspended);
}

HttpService::~HttpService()
{
    releaseDaemon();
}

void HttpService::start()
{
    qDebug() << "===test==start===";
    // Only the service closes what an earlier process left open; a command process such as
    // "-t" runs beside a live service whose runs are still going.
    ScheduleManager::instance()->closeInterruptedRuns();

    // A restarted service: the process before it may still be closing its sockets on the
    // stored port. Clients know that port, so it is worth a short wait.
    const qint32 stored = readServicePort();
    if (application() && isValidServicePort(quint32(stored)) && !isServicePortFree(stored)) {
        auto *wait = new QTimer(application());
        QElapsedTimer waited;
        waited.start();
        QObject::connect(wait, &QTimer::timeout, application(), [this, wait, waited, stored] {
            if (!isServicePortFree(stored) && waited.elapsed() < storedPortWaitMs)
                return;
            wait->stop();
            wait->deleteLater();
            listenOrRetry();
        });
        wait->start(storedPortPollMs);
        return;
    }
    listenOrRetry();
}

void HttpService::listenOrRetry()
{
    if (listenSomewhere(false) || !application())
        return;
    qDebug().noquote() << QStringLiteral("[ERROR] the local API has no port: every port tried on "
                                         "127.0.0.1 is taken; trying again every %1 s")
                              .arg(listenRetryMs / 1000);
    listenRetry = new QTimer(application());
    QObject::connect(listenRetry, &QTimer::timeout, application(), [this] {
        if (!listenSomewhere(true))
            return;
        listenRetry->deleteLater();
        listenRetry = nullptr;
    });
    listenRetry->start(listenRetryMs);
}

// The stored port may be taken, by another program or by an outgoing connection: then a free
// one is used in this run and stored; the desktop client reads the port again whenever its
// connection drops. On a retry only ports found free just now are tried, so that a range that
// stays taken does not fill the log.
bool HttpService::listenSomewhere(bool retrying)
{
    const qint32 stored = readServicePort();
    if (isValidServicePort(quint32(stored)) && (!retrying || isServicePortFree(stored))
        && listenOn(stored))
        return true;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const qint32 fresh = freeServicePort();
        if (fresh == 0)
            break;
        if (listenOn(fresh))
            return true;
    }
    const qint32 chosen = kernelChosenServicePort();
    return chosen != 0 && listenOn(chosen);
}

bool HttpService::listenOn(qint32 port)
{
    auto *candidate = new WebSocketDaemon(port);
    if (!candidate->isListening()) {
        delete candidate;
        return false;
    }
    daemon = candidate;
    if (paused)
        daemon->pause();
    setActiveDaemon(daemon);
    // The daemon's sockets must go while the application still exists.
    if (application())
        QObject::connect(application(), &QCoreApplication::aboutToQuit, application(),
            [this] { releaseDaemon(); });

    std::printf("====Listen port %d \r\n", port);
    std::fflush(stdout);
    if (port != readServicePort())
        writeServicePort(port);
    return true;
}

void HttpService::pause()
{
    paused = true;
    if (daemon)
        daemon->pause();
}

void HttpService::resume()
{
    paused = false;
    if (daemon)
        daemon->resume();
}

void HttpService::releaseDaemon()
{
    if (!daemon)
        return;
    if (activeDaemon() == daemon)
        setActiveDaemon(nullptr);
    WebSocketDaemon *gone = daemon;
    daemon = nullptr;
    delete gone;
}
