#pragma once

// The firewall entries of corvane-agent: the program and its TCP listen port in the current
// firewall profile. Run by the "-f" switch on the main thread of a command process; each call
// opens and releases its own firewall objects. Progress lines go to standard output, the
// summary to the debug output.

#include "netfw.h"

#include <QString>

// The "-f" command: adds "<service> system service " for this program and "<service> listen
// port" for the stored service port. Always true: the switch ends with 0 whatever happened.
bool addFirewallRules(const QString &serviceName = QStringLiteral("corvane-agent"));

// True when the program entry and the port entry are in place; else message says why.
// A port outside 1..65536 or a program path that names no file adds nothing ("无效参数").
bool addFirewallRule(int port, const QString &portRuleName, const QString &appPath,
    const QString &appRuleName, QString &message);

// Authorises the program unless it is authorised and enabled already.
HRESULT WindowsFirewallAddApp(INetFwProfile *profile, const wchar_t *path, const wchar_t *name);

// Opens the port unless it is open and enabled already.
HRESULT WindowsFirewallPortAdd(
    INetFwProfile *profile, LONG port, NET_FW_IP_PROTOCOL protocol, const wchar_t *name);
