// QtServiceBasePrivate::start: the main thread's part of running as the service.
#include "qtservicebase_p.h"
#include "qtservicesys_p.h"
#include "scmapi.h"
#include "servicephrases.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <cstdio>
#include <vector>

namespace {

constexpr int kServiceMainTimeoutMs = 20000;
constexpr int kDispatcherEndTimeoutMs = 1000;

} // namespace

bool QtServiceBasePrivate::start()
{
    sysd = new QtServiceSysPrivate(serviceFlags);
    if (!winServiceInit()) {
        delete sysd;
        sysd = nullptr;
        return false;
    }
    HandlerThread *thread = new HandlerThread;
    thread->success = true;
    thread->console = false;
    thread->start(QThread::InheritPriority);

    // On the failure paths below the other threads may still touch sysd and the thread
    // object, so both are left to the end of the process rather than freed under them.
    if (!sysd->startSemaphore.tryAcquire(1, kServiceMainTimeoutMs)) {
        std::fprintf(stderr, "%s\n",
            qPrintable(QString::asprintf(
                ServicePhrases::kDispatcherSilent, kServiceMainTimeoutMs / 1000)));
        return false;
    }

    if (!thread->success) {
        thread->wait();
        const bool console = thread->console;
        const DWORD error = thread->error;
        delete thread;
        delete sysd;
        sysd = nullptr;
        if (console)
            return controller.start(args.mid(1));
        // The dispatcher failed on its own thread; the caller prints the reason from this one.
        scmApi().SetLastError(error);
        return false;
    }

    // The application keeps references to argc and argv for its whole life.
    QByteArrayList argStore;
    for (const QString &arg : sysd->serviceArgs)
        argStore.append(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : argStore)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = int(argStore.size());
    q_ptr->createApplication(argc, argv.data());
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;

    QtServiceAppEventFilter::install();
    sysd->controllerHandler = new QtServiceControllerHandler(sysd);
    sysd->startSemaphore2.release();

    const int exitCode = q_ptr->executeApplication();
    {
        QMutexLocker locker(&sysd->mutex);
        sysd->eventLoopEnded = true;
        sysd->condition.wakeAll();
        sysd->status.dwWin32ExitCode = DWORD(exitCode);
        sysd->setStatus(SERVICE_STOPPED);
    }

    const bool ended = thread->wait(kDispatcherEndTimeoutMs);
    delete sysd->controllerHandler;
    sysd->controllerHandler = nullptr;
    delete app;
    if (ended) {
        delete thread;
        delete sysd;
    }
    sysd = nullptr;
    return true;
}
