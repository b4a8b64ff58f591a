#pragma once

#include "qtservice.h"

#include <QCoreApplication>

class WebSocketDaemon;

// The corvane-agent service: the framework drives it through start, pause and resume on the
// main thread, and it owns the local API's WebSocketDaemon. One instance, on main's stack.
class HttpService : public QtService<QCoreApplication>
{
public:
    HttpService(int argc, char **argv);
    ~HttpService() override;

    // Null until start, and null again when the daemon could not listen.
    WebSocketDaemon *webSocketDaemon() const { return daemon; }

protected:
    // Listens at the stored port, or a random one that is then stored. When listening fails,
    // the service runs on without the local API and stores a fresh port for the next start.
    void start() override;
    // Switch the broadcast of due schedules off and on; nothing without a daemon.
    void pause() override;
    void resume() override;

private:
    void releaseDaemon();

    WebSocketDaemon *daemon = nullptr;
};
