// corvane-agent: the backup service and its own installer and remote control.
#include "firewallrules.h"
#include "httpservice.h"
#include "metatypes.h"
#include "schedulecallback.h"
#include "schedulemanager.h"
#include "servicelog.h"
#include "textcodec.h"

int main(int argc, char **argv)
{
    // Before the engine starts, so that its start-up lines carry time and level too.
    installServiceLog();
    useUtf8ForLocalEncoding();
    registerSharedMetaTypes();

    // Every invocation, switches included, runs the engine: dispatcher, record store,
    // settings and the stored schedules.
    ScheduleManager::createInstance();
    ScheduleManager::instance()->setScheduleCallback(&scheduleCallback);

    HttpService service(argc, argv);
    QtServiceBase::setFirewallHandler([] { return addFirewallRules(); });
    return service.exec();
}
