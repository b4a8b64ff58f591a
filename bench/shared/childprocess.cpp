/*
 * Spawns a program with posix_spawnp, its standard output sent to a file or /dev/null, and reaps
 * it with wait4, which also yields the peak resident size; start() must come before wait(), and
 * timed() chains both for one run.
 */
#include "childprocess.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

void ChildProcess::start(const std::vector<std::string> &command, const QString &stdoutPath)
{
    std::vector<char *> argv;
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out
        = QFile::encodeName(stdoutPath.isEmpty() ? QStringLiteral("/dev/null") : stdoutPath);
    posix_spawn_file_actions_addopen(
        &actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Started before the spawn, so the time includes process start-up.
    m_clock.start();
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::Result ChildProcess::wait()
{
    Result result;
    if (m_pid < 0)
        return result;
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    const pid_t pid = m_pid;
    // Cleared before waiting, so a second wait() returns the default Result instead of reaping
    // again.
    m_pid = -1;
    if (::wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.seconds = double(m_clock.nsecsElapsed()) / 1e9;
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

double ChildProcess::timed(const std::vector<std::string> &command, const QString &stdoutPath)
{
    ChildProcess child;
    child.start(command, stdoutPath);
    const Result result = child.wait();
    return result.ok ? result.seconds : -1;
}
