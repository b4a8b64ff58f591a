#include "httpservice.h"

#include "schedulecallback.h"
#include "serviceport.h"
#include "websocketdaemon.h"

#include <QDebug>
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

    qint32 port = readServicePort();
    bool portIsNew = false;
    if (!isValidServicePort(quint32(port))) {
        port = randomServicePort();
        portIsNew = true;
    }

    daemon = new WebSocketDaemon(port);
    if (!daemon->isListening()) {
        // No second attempt in this run: the next start tries the fresh port.
        port = randomServicePort();
        delete daemon;
        daemon = nullptr;
        portIsNew = true;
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
