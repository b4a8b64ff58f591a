#pragma once

// Private part of QtServiceBase: the arguments, description, flags, the controller for the
// service and, while the process runs as the service, its QtServiceSysPrivate.

#include "qtservicebase.h"
#include "qtservicecontroller.h"

#include <QStringList>

class QtServiceSysPrivate;

class QtServiceBasePrivate
{
public:
    QtServiceBasePrivate(QtServiceBase *q, const QString &name);

    // Registers the running program as a manual-start service. An account without a
    // backslash is one of this machine; "...\LocalSystem" means no account. The password
    // goes to the manager with the account only.
    bool install(const QString &account, const QString &password);
    // Runs the process as the service; a console start asks the manager to start it.
    bool start();

    // The running program's full path.
    static QString filePath();

    QtServiceBase *q_ptr;
    QString serviceDescription;
    int startupType; // always SERVICE_DEMAND_START
    int serviceFlags = 0;
    QStringList args;
    QtServiceController controller;
    QtServiceSysPrivate *sysd = nullptr;

    static QtServiceBase::FirewallHandler firewallHandler;
};
