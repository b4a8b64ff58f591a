// corvane-agent: the backup service and its own installer and remote control.
#include "firewallrules.h"
#include "httpservice.h"
#include "metatypes.h"
#include "schedulecallback.h"
#include "schedulemanager.h"
#include "servicelog.h"
#include "storeconnection.h"
#include "textcodec.h"

#include <QDebug>

#include <sys/resource.h>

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

} // namespace

int main(int argc, char **argv)
{
    // Before the engine starts, so that its start-up lines carry time and level too.
    installServiceLog();
    raiseDescriptorLimit();
    useUtf8ForLocalEncoding();
    registerSharedMetaTypes();

    // Every invocation, switches included, runs the engine: dispatcher, record store,
    // settings and the stored schedules.
    ScheduleManager::createInstance();
    ScheduleManager::instance()->setScheduleCallback(&scheduleCallback);

    HttpService service(argc, argv);
    QtServiceBase::setFirewallHandler([] { return addFirewallRules(); });
    const int exitCode = service.exec();
    // Runs may still be writing: let them end their statement, start no other.
    StoreConnection::closeForExit();
    return exitCode;
}
