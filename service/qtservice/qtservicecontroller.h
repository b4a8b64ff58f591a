#pragma once

// Talks to the service manager about one installed service: installed, running, start,
// stop, pause, resume, user commands and uninstall. Each call opens and closes its own
// handles and may be made from any thread; all return false when the manager's library
// cannot be loaded or a handle cannot be opened.

#include <QString>
#include <QStringList>

class QtServiceController
{
public:
    explicit QtServiceController(const QString &name);
    virtual ~QtServiceController();

    QString serviceName() const { return name; }

    bool isInstalled() const;
    bool isRunning() const;

    bool start(const QStringList &arguments);
    bool start() { return start(QStringList()); }
    // Sends stop and waits, at most ten polls of 200 ms, for the service to reach stopped.
    bool stop();
    bool pause();
    bool resume();
    // Codes 0 to 127 only, and only while the service runs; reach it as 128 + code.
    bool sendCommand(int code);
    bool uninstall();

private:
    QString name;
};
