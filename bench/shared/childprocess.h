#pragma once

#include <QElapsedTimer>
#include <QString>

#include <string>
#include <sys/types.h>
#include <vector>

// One program run as a child process, timed from just before its start to its exit and
// reaped with its peak resident size, so that our side and a command-line anchor are timed
// by the same method. Standard output goes to a file or is thrown away. One thread.
class ChildProcess
{
public:
    struct Result
    {
        bool ok = false; // exited with 0
        double seconds = 0;
        long peakKiB = 0;
    };

    // Starts command (argv[0] looked up in PATH); a failed start shows in wait().
    void start(const std::vector<std::string> &command, const QString &stdoutPath = QString());
    Result wait();

    // Seconds of one whole run, negative when it failed.
    static double timed(
        const std::vector<std::string> &command, const QString &stdoutPath = QString());

private:
    pid_t m_pid = -1;
    QElapsedTimer m_clock;
};
