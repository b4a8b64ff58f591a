#pragma once

// The base of a program that is both a service and its own installer and remote control:
// exec() runs one command-line switch against the service manager or runs the process as
// the service. One instance per process, built on main's stack; used on the main thread.

#include <QString>

class QtServiceBasePrivate;

class QtServiceBase
{
public:
    enum ServiceFlag
    {
        CanBeSuspended = 1,
        CannotBeStopped = 2,
        NeedsStopOnShutdown = 4
    };

    // Runs the "-f" switch and returns whether the rules are in place. The firewall lives
    // in its own layer; the program hands its entry in here before exec().
    using FirewallHandler = bool (*)();

    // A name of 256 characters or more is cut to 255; backslashes are removed.
    QtServiceBase(int argc, char **argv, const QString &name);
    virtual ~QtServiceBase();

    QtServiceBase(const QtServiceBase &) = delete;
    QtServiceBase &operator=(const QtServiceBase &) = delete;

    QString serviceName() const;
    QString serviceDescription() const;
    void setServiceDescription(const QString &description);
    int serviceFlags() const;
    // While the service runs, a change reports the new accepted controls to the manager.
    void setServiceFlags(int flags);

    static void setFirewallHandler(FirewallHandler handler);

    // Exit codes: 0, -1 (install or uninstall failed), -4 (the service could not start).
    int exec();

    static QtServiceBase *instance();

protected:
    virtual void start() = 0;
    virtual void stop() { }
    virtual void pause() { }
    virtual void resume() { }
    virtual void processCommand(int code) { (void)code; }
    // Must create the application object from argc and argv, which outlive it.
    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;

private:
    friend class QtServiceBasePrivate;
    friend class QtServiceControllerHandler;
    QtServiceBasePrivate *d_ptr;
};
