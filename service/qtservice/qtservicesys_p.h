#pragma once

// Running as the service: three threads. The main thread runs the service object and the
// event loop; HandlerThread blocks in the manager's control dispatcher, which calls
// handler() on it; the manager's own thread runs serviceMain() once. Controls reach the
// main thread as ServiceControlEvents and the handler waits until they are handled.

#include "scm.h"

#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

class QtServiceBase;
class QtServiceControllerHandler;

class QtServiceSysPrivate
{
public:
    enum
    {
        StartControl = 256
    };

    explicit QtServiceSysPrivate(int serviceFlags);
    ~QtServiceSysPrivate();

    // Stores the state and reports the status to the manager. Callers hold mutex.
    void setStatus(DWORD state);
    void setServiceFlags(int flags);
    static DWORD acceptedControls(int flags);

    static void serviceMain(DWORD argc, LPWSTR *argv);
    static void handler(DWORD code);

    // The one instance while the process runs as the service.
    static QtServiceSysPrivate *instance;

    SERVICE_STATUS status;
    SERVICE_STATUS_HANDLE serviceStatus = nullptr;
    QStringList serviceArgs;
    QWaitCondition condition;
    QMutex mutex;
    QSemaphore startSemaphore;
    QSemaphore startSemaphore2;
    QtServiceControllerHandler *controllerHandler = nullptr;

    // Guarded by mutex: a posted control not yet handled, and the end of the event loop,
    // after which no posted control will ever be handled.
    bool controlPending = false;
    bool eventLoopEnded = false;
};

// Control events for the main thread: 1000 + control code; 1256 is the start.
class ServiceControlEvent : public QEvent
{
public:
    explicit ServiceControlEvent(int type)
        : QEvent(QEvent::Type(type))
    { }
};

// Lives on the main thread and calls the service's operations for each control event.
class QtServiceControllerHandler : public QObject
{
public:
    explicit QtServiceControllerHandler(QtServiceSysPrivate *sys);

protected:
    void customEvent(QEvent *event) override;

private:
    QtServiceSysPrivate *sys;
};

// Runs the manager's control dispatcher for as long as the service runs.
class HandlerThread : public QThread
{
public:
    bool success = true;
    bool console = false;
    // The dispatcher's error when it failed for another reason than a console start.
    DWORD error = 0;

protected:
    void run() override;
};

// Keeps the service alive when the session that started it ends: on Linux that is the
// hang-up signal, which is ignored from here on. SIGTERM and SIGINT stop the service as the
// stop control does. Installed on the main thread once the application exists.
class QtServiceAppEventFilter
{
public:
    static void install();
};
