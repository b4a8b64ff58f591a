/*
 * Builds a throwaway system root for tests. The constructor exports its path in
 * CORVANE_SYSTEM_ROOT, so this process and everything it starts inherit it, and copies the agent
 * and its two libraries under opt/corvane. The query methods then read files the agent leaves
 * under var/lib and etc in that root; state() asks the service manager API instead. The destructor
 * kills the service process whose pid the status file records, if it still lives.
 */
#include "agentroot.h"

#include "scm.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

bool processAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the last ')' and a space, so a command name that itself holds ')'
    // cannot shift it. A missing stat file (no such process) returns false.
    const int close = text.lastIndexOf(')');
    // A zombie ('Z') counts as not alive, so a killed service that is not yet reaped reads as
    // gone.
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

AgentRoot::AgentRoot()
{
    if (!m_dir.isValid())
        return;
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(m_dir.path()));
    m_programDir = m_dir.filePath(QStringLiteral("opt/corvane"));
    // m_valid stays false if the folder or any of the three copies fails. QFile::copy also fails
    // when the target already exists.
    m_valid = QDir().mkpath(m_programDir) && QFile::copy(AGENT_PROGRAM, agent())
        && QFile::copy(SCM_LIBRARY, m_programDir + QStringLiteral("/libcorvane_scm.so"))
        && QFile::copy(VANTOREL_LIBRARY, m_programDir + QStringLiteral("/libvantorel.so"));
}

AgentRoot::~AgentRoot()
{
    const pid_t pid = servicePid();
    if (pid > 0 && processAlive(pid))
        ::kill(pid, SIGKILL);
}

CommandRun AgentRoot::run(const QStringList &switches) const
{
    return runCommand(agent(), switches, m_programDir);
}

unsigned long AgentRoot::state() const
{
    // Zero-initialised, so a manager or service that cannot be opened yields dwCurrentState 0.
    SERVICE_STATUS status {};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service
        = manager ? OpenServiceW(manager, L"corvane-agent", SERVICE_QUERY_STATUS) : nullptr;
    if (service) {
        QueryServiceStatus(service, &status);
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
    return status.dwCurrentState;
}

bool AgentRoot::isInstalled() const
{
    return QFile::exists(m_dir.filePath(QStringLiteral("var/lib/corvane/scm/corvane-agent.ini")));
}

bool AgentRoot::waitForState(unsigned long wanted, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return state() == wanted; }, timeoutMs);
}

pid_t AgentRoot::servicePid() const
{
    QFile file(m_dir.filePath(QStringLiteral("var/lib/corvane/scm/corvane-agent.status")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Pid="))
            return pid_t(line.mid(4).toInt());
    }
    return 0;
}

QString AgentRoot::firewallProfile() const
{
    QFile file(m_dir.filePath(QStringLiteral("var/lib/corvane/firewall/profile.ini")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int AgentRoot::storedPort() const
{
    QSettings ini(
        m_dir.filePath(QStringLiteral("etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini")),
        QSettings::IniFormat);
    return ini.value(QStringLiteral("SERVICE_PORT")).toInt();
}
