#include "httpservice.h"

#include "schedulecallback.h"
#include "schedulemanager.h"
#include "serviceport.h"
#include "websocketdaemon.h"

#include <QDebug>
#include <QString>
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

    qint32 port = readServicePort();
    bool portIsNew = false;
    if (!isValidServicePort(quint32(port))) {
        port = freeServicePort();
        if (port == 0)
            port = randomServicePort();
        portIsNew = true;
    }

    daemon = new WebSocketDaemon(port);
    // The stored port may be taken, by another program or by an outgoing connection: listen on
    // a free one in this run and store it; the desktop client reads the port again whenever its
    // connection drops.
    for (int attempt = 0; !daemon->isListening() && attempt < 8; ++attempt) {
        delete daemon;
        daemon = nullptr;
        const qint32 fresh = freeServicePort();
        port = fresh > 0 ? fresh : randomServicePort();
        portIsNew = true;
        daemon = new WebSocketDaemon(port);
    }
    if (!daemon->isListening()) {
        // The next start tries the port last drawn.
        delete daemon;
        daemon = nullptr;
    }
    setActiveDaemon(daemon);

    // The daemon's sockets must go while the application still exists.
    if (daemon && application())
        QObject::connect(application(), &QCoreApplication::aboutToQuit, application(),
            [this] { releaseDaemon(); });

    std::printf("====Listen port %d \r\n", port);
    std::fflush(stdout);

    if (portIsNew)
        writeServicePort(port);
}

void HttpService::pause()
{
    if (daemon)
        daemon->pause();
}

void HttpService::resume()
{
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
