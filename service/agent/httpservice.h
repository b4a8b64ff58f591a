#pragma once

#include "qtservice.h"

#include <QCoreApplication>

class QTimer;
class WebSocketDaemon;

// The corvane-agent service: the framework drives it through start, pause and resume on the
// main thread, and it owns the local API's WebSocketDaemon. One instance, on main's stack.
class HttpService : public QtService<QCoreApplication>
{
public:
    HttpService(int argc, char **argv);
    ~HttpService() override;

    // How often the service tries again to listen when no port could be had.
    static constexpr int listenRetryMs = 2000;
    // How long a start waits for a stored port that is taken, and how often it looks.
    static constexpr int storedPortWaitMs = 5000;
    static constexpr int storedPortPollMs = 100;

    // Null until the daemon listens.
    WebSocketDaemon *webSocketDaemon() const { return daemon; }

protected:
    // Listens at the stored port, else at a free random one, else at one the kernel picks, and
    // stores the port it listens on. A stored port that is taken is waited for up to
    // storedPortWaitMs first, with the event loop running. When no port can be had the service
    // runs on without the local API and tries again every listenRetryMs until it listens;
    // nothing is printed or stored before.
    void start() override;
    // Switch the broadcast of due schedules off and on; nothing without a daemon.
    void pause() override;
    void resume() override;

private:
    void listenOrRetry();
    bool listenSomewhere(bool retrying);
    bool listenOn(qint32 port);
    void releaseDaemon();

    WebSocketDaemon *daemon = nullptr;
    QTimer *listenRetry = nullptr;
    // Kept for a daemon that comes later.
    bool paused = false;
};
