// Runs the firewall command as corvane-agent's "-f" switch does, for an optional service name.
#include "firewallrules.h"
#include "textcodec.h"

#include <QString>

int main(int argc, char **argv)
{
    useUtf8ForLocalEncoding();
    if (argc > 1)
        addFirewallRules(QString::fromUtf8(argv[1]));
    else
        addFirewallRules();
    return 0;
}
