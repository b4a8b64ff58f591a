// corvane-agent: the backup service and its own installer and remote control.
#include "administrators.h"
#include "commandline.h"
#include "firewallrules.h"
#include "httpservice.h"
#include "metatypes.h"
#include "schedulecallback.h"
#include "schedulemanager.h"
#include "servicelog.h"
#include "storeconnection.h"
#include "textcodec.h"

#include <QDebug>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Idle clients, runs, their records and uploads all take descriptors; the default soft limit of
// 1024 is far below what the system allows the process.
void raiseDescriptorLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning() << "the descriptor limit could not be raised to" << limit.rlim_max;
}

// Every answer builds and frees buffers of tens to hundreds of KiB. With glibc's defaults a free
// gives the top of the heap back at once, and the next answer faults it in again; giving it back
// unmaps pages of a process with many threads, a TLB shoot-down on every core. That cost one
// client's round trip 5-7 times an echo's. Memory stays the process's up to a few MiB.
void keepFreedMemoryForReuse()
{
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

} // namespace

int main(int argc, char **argv)
{
    // The service runs as root and keeps copies of databases and its settings: what it makes
    // is its own unless it says otherwise (the registry file that every client reads).
    ::umask(077);
    // Before the engine starts, so that its start-up lines carry time and level too.
    installServiceLog();
    raiseDescriptorLimit();
    keepFreedMemoryForReuse();
    useUtf8ForLocalEncoding();
    registerSharedMetaTypes();

    // Every invocation, switches included, opens the engine: record store, settings and the
    // stored schedules. A command of a user who may not write the record store (a plain user's
    // "-v" or "-t") could read no settings: it goes without the engine rather than print the
    // store's failure before its own answer.
    const bool command = runsACommand(argc, argv);
    const bool withEngine = !command || mayWriteStore(ScheduleManager::recordStorePath());
    if (withEngine)
        ScheduleManager::createInstance();
    // Only the service runs schedules: a command process lives beside the service, or after
    // it was stopped ("-t -show" waits for Enter), and a due time must run once, in the
    // service alone.
    if (!command)
        ScheduleManager::instance()->setScheduleCallback(&scheduleCallback);

    // Members of this group may use the local API; a real installation creates it.
    const QString switchGiven = commandSwitch(argc, argv);
    if (switchGiven == QLatin1String("-i") || switchGiven == QLatin1String("-install"))
        ensureAdministratorsGroup();

    int exitCode = 0;
    {
        // Its daemon and sockets close before the process ends below.
        HttpService service(argc, argv);
        QtServiceBase::setFirewallHandler([] { return addFirewallRules(); });
        exitCode = service.exec();
    }
    if (withEngine) {
        // A run of this process that is still going records where it stopped, so that its
        // rows do not stay at an in-between stage.
        ScheduleManager::instance()->activeRuns().closeForStop();
        // Runs may still be writing: let them end their statement, start no other.
        StoreConnection::closeForExit();
    }
    // Run and upload threads are detached and may still be inside a BACKUP, a compression or
    // a transfer: static destructors would tear down the mutexes and Qt state they hold, and
    // the process would crash on its way out. Their rows are written by now, so the process
    // ends here, its output flushed.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
