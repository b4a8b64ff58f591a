/*
 * Carries the manager's calls into the main thread while the process runs as the service.
 * serviceMain, on the manager's thread, hands over the start arguments through startSemaphore,
 * then waits on startSemaphore2 until the main thread has built the application and the controller
 * handler, and only then registers handler and feeds it the start control. handler turns each
 * control into a ServiceControlEvent and blocks on condition until customEvent, on the main
 * thread, clears controlPending or the event loop ends. SIGTERM and SIGINT reach the same stop
 * event through a pipe read on the main thread. The static instance pointer is how these callbacks
 * find the shared state.
 */
#include "qtservicesys_p.h"

#include "qtservicebase.h"
#include "qtservicebase_p.h"
#include "scmapi.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

QtServiceSysPrivate *QtServiceSysPrivate::instance = nullptr;

QtServiceSysPrivate::QtServiceSysPrivate(int serviceFlags)
{
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwControlsAccepted = acceptedControls(serviceFlags);
    status.dwWin32ExitCode = 0;
    status.dwServiceSpecificExitCode = 0;
    status.dwCheckPoint = 0;
    status.dwWaitHint = 0;
    // serviceMain and handler take no context argument, so they reach this object only through
    // instance.
    instance = this;
}

QtServiceSysPrivate::~QtServiceSysPrivate()
{
    instance = nullptr;
}

// Example: CanBeSuspended alone gives pause/continue plus stop; CannotBeStopped with
// NeedsStopOnShutdown gives shutdown only.
DWORD QtServiceSysPrivate::acceptedControls(int flags)
{
    DWORD controls = 0;
    if (flags & QtServiceBase::CanBeSuspended)
        controls |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    if (!(flags & QtServiceBase::CannotBeStopped))
        controls |= SERVICE_ACCEPT_STOP;
    if (flags & QtServiceBase::NeedsStopOnShutdown)
        controls |= SERVICE_ACCEPT_SHUTDOWN;
    return controls;
}

void QtServiceSysPrivate::setStatus(DWORD state)
{
    status.dwCurrentState = state;
    // Until serviceMain has registered the handler the state is only stored, not reported.
    if (serviceStatus)
        scmApi().SetServiceStatus(serviceStatus, &status);
}

void QtServiceSysPrivate::setServiceFlags(int flags)
{
    QMutexLocker locker(&mutex);
    status.dwControlsAccepted = acceptedControls(flags);
    // A stopped service is not reported again; the new controls go out with its next status
    // report.
    if (serviceStatus && status.dwCurrentState != SERVICE_STOPPED)
        scmApi().SetServiceStatus(serviceStatus, &status);
}

void QtServiceSysPrivate::serviceMain(DWORD argc, LPWSTR *argv)
{
    QtServiceSysPrivate *sys = instance;
    QtServiceBase *service = QtServiceBase::instance();
    if (!sys || !service)
        return;
    QStringList args;
    for (DWORD i = 0; i < argc; ++i)
        args.append(QString::fromWCharArray(argv[i]));
    sys->serviceArgs = args;
    // Releasing startSemaphore lets the main thread build the application from serviceArgs;
    // startSemaphore2 then holds this thread until controllerHandler exists, so the start control
    // has an object to be posted to.
    sys->startSemaphore.release();
    sys->startSemaphore2.acquire();
    sys->serviceStatus = scmApi().RegisterServiceCtrlHandlerW(
        service->serviceName().toStdWString().c_str(), &QtServiceSysPrivate::handler);
    if (sys->serviceStatus)
        handler(StartControl);
}

void QtServiceSysPrivate::handler(DWORD code)
{
    QtServiceSysPrivate *sys = instance;
    if (!sys)
        return;
    // mutex is held for the whole control; condition.wait releases it while the main thread
    // handles the event.
    QMutexLocker locker(&sys->mutex);
    // Posts a control to the main thread and waits until it has been handled, or until
    // the event loop has ended and nothing will handle it.
    auto postAndWait = [sys](int type) {
        if (sys->eventLoopEnded)
            return;
        sys->controlPending = true;
        QCoreApplication::postEvent(sys->controllerHandler, new ServiceControlEvent(type));
        // The loop rides out spurious wakeups and also ends when the event loop ends, so a control
        // arriving during shutdown cannot block the dispatcher for good.
        while (sys->controlPending && !sys->eventLoopEnded)
            sys->condition.wait(&sys->mutex);
    };
    switch (code) {
    case SERVICE_CONTROL_STOP:
        // Stop sets only the pending state; SERVICE_STOPPED is set by the main thread after
        // executeApplication returns.
        sys->setStatus(SERVICE_STOP_PENDING);
        postAndWait(QEvent::User + 1);
        break;
    case SERVICE_CONTROL_PAUSE:
        sys->setStatus(SERVICE_PAUSE_PENDING);
        postAndWait(QEvent::User + 2);
        sys->setStatus(SERVICE_PAUSED);
        break;
    case SERVICE_CONTROL_CONTINUE:
        sys->setStatus(SERVICE_CONTINUE_PENDING);
        postAndWait(QEvent::User + 3);
        sys->setStatus(SERVICE_RUNNING);
        break;
    case SERVICE_CONTROL_INTERROGATE:
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        // Shutdown posts the same event as stop, User + 1, but reports no pending state first.
        postAndWait(QEvent::User + 1);
        break;
    case StartControl:
        sys->setStatus(SERVICE_START_PENDING);
        postAndWait(QEvent::User + StartControl);
        sys->setStatus(SERVICE_RUNNING);
        break;
    default:
        // User codes 128 to 255 are posted as User + code; any other code gets only the status
        // answer below.
        if (code >= 128 && code <= 255)
            postAndWait(int(QEvent::User + code));
        break;
    }
    // Every control, interrogate included, is answered with the current status.
    if (sys->status.dwCurrentState != SERVICE_STOPPED)
        sys->setStatus(sys->status.dwCurrentState);
}

QtServiceControllerHandler::QtServiceControllerHandler(QtServiceSysPrivate *sys)
    : sys(sys)
{ }

void QtServiceControllerHandler::customEvent(QEvent *event)
{
    QtServiceBase *service = QtServiceBase::instance();
    // Example: an event of type User + 133 gives code 133 and runs user command 5.
    const int code = int(event->type()) - QEvent::User;
    if (service) {
        switch (code) {
        case SERVICE_CONTROL_STOP:
            service->stop();
            // Quitting makes executeApplication return in start(), which then marks the loop ended
            // and reports stopped.
            QCoreApplication::quit();
            break;
        case SERVICE_CONTROL_PAUSE:
            service->pause();
            break;
        case SERVICE_CONTROL_CONTINUE:
            service->resume();
            break;
        case QtServiceSysPrivate::StartControl:
            service->start();
            break;
        default:
            if (code >= 128 && code <= 255) {
                // Seen in the service's log, so that "-c" can be checked end to end.
                qDebug().noquote() << QStringLiteral("[DEBUG] user command %1").arg(code - 128);
                service->processCommand(code - 128);
            }
            break;
        }
    }
    // The waiting handler is released even without a service object, so it never waits on an event
    // already consumed.
    QMutexLocker locker(&sys->mutex);
    sys->controlPending = false;
    sys->condition.wakeAll();
}

void HandlerThread::run()
{
    QtServiceBase *service = QtServiceBase::instance();
    std::wstring name = service->serviceName().toStdWString();
    // The table ends with a null entry; name stays alive for the whole blocking dispatcher call.
    SERVICE_TABLE_ENTRYW table[2]
        = { { name.data(), &QtServiceSysPrivate::serviceMain }, { nullptr, nullptr } };
    if (scmApi().StartServiceCtrlDispatcherW(table))
        return;
    // This error means the manager did not start the process; start() then treats it as a console
    // start.
    if (scmLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        console = true;
    } else {
        error = scmLastError();
        const ScmApi &api = scmApi();
        std::wstring text = QStringLiteral("The Service failed to start [%1]")
                                .arg(scmLastErrorText())
                                .toStdWString();
        HANDLE source = api.RegisterEventSourceW(nullptr, name.c_str());
        if (source) {
            LPCWSTR strings[1] = { text.c_str() };
            api.ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
            api.DeregisterEventSource(source);
        }
    }
    success = false;
    // Wakes start(), which would otherwise sit out its timeout because serviceMain never ran.
    QtServiceSysPrivate::instance->startSemaphore.release();
}

namespace {

// Written by the signal handler, read on the main thread: the one async-signal-safe way to
// carry a termination signal into the event loop.
int stopSignalPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    // errno is restored because write may change it in the middle of the code the signal
    // interrupted.
    const int saved = errno;
    const char byte = 1;
    // The pipe is nonblocking, so a full pipe drops the byte instead of blocking inside the
    // handler; one pending byte is enough to stop.
    [[maybe_unused]] const ssize_t written = ::write(stopSignalPipe[1], &byte, 1);
    errno = saved;
}

// What the stop control does, for a stop that came as a signal: the same control event.
void stopForSignal()
{
    QtServiceSysPrivate *sys = QtServiceSysPrivate::instance;
    // Before the controller handler exists there is nothing to post to, so the loop just quits.
    if (!sys || !sys->controllerHandler) {
        QCoreApplication::quit();
        return;
    }
    {
        QMutexLocker locker(&sys->mutex);
        if (sys->status.dwCurrentState != SERVICE_STOPPED)
            sys->setStatus(SERVICE_STOP_PENDING);
    }
    QCoreApplication::postEvent(
        sys->controllerHandler, new ServiceControlEvent(QEvent::User + SERVICE_CONTROL_STOP));
}

} // namespace

void QtServiceAppEventFilter::install()
{
    std::signal(SIGHUP, SIG_IGN);
    // A system shutdown or a plain kill sends SIGTERM, a console Ctrl+C sends SIGINT: both stop
    // the service as the stop control does, so the state, the store and the status file end
    // clean instead of the process just vanishing.
    if (::pipe2(stopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(
        stopSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    // Drains every byte and disables the notifier, so a burst of signals leads to a single stop.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte;
        while (::read(stopSignalPipe[0], &byte, 1) > 0) { }
        notifier->setEnabled(false);
        stopForSignal();
    });
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
