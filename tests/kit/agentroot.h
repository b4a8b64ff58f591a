#pragma once

#include "commandrun.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

// A temporary system root with the built corvane-agent and its libraries copied into
// <root>/opt/corvane, where the tool is taken to lie. CORVANE_SYSTEM_ROOT points at it for
// this process and everything it starts. At the end a service this root started is killed.
class AgentRoot
{
public:
    AgentRoot();
    ~AgentRoot();

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString programDir() const { return m_programDir; }
    QString agent() const { return m_programDir + QStringLiteral("/corvane-agent"); }

    // Runs the agent with switches to its end.
    CommandRun run(const QStringList &switches) const;

    // Service state as the manager reports it (SERVICE_STOPPED ... SERVICE_RUNNING), 0 when
    // the service is not installed.
    unsigned long state() const;
    bool isInstalled() const;
    bool waitForState(unsigned long wanted, int timeoutMs = 30000) const;
    pid_t servicePid() const;
    QString firewallProfile() const;
    int storedPort() const;

private:
    QTemporaryDir m_dir;
    QString m_programDir;
    bool m_valid = false;
};
