#pragma once

#include <QString>
#include <QStringList>

// The service program beside the tool (<tool folder>/corvane-agent) and its hidden runs.
// Value type; used on the user-interface thread.
class ServiceProgram
{
public:
    explicit ServiceProgram(const QString &toolFolder);

    QString folder() const { return m_folder; }
    QString path() const { return m_path; }

    // True when the program exists, is not a folder and may be executed.
    bool isUsable() const;

    // Starts the program detached with the switches (none: start the service), output to
    // /dev/null, working folder the tool's folder. Returns its process id, 0 when it did not
    // start. Nothing waits for it; a process still running when the tool ends runs on.
    qint64 startHidden(const QStringList &switches) const;

    // True once a process started by startHidden has ended (also when its id is 0).
    static bool hasEnded(qint64 pid);

private:
    QString m_folder;
    QString m_path;
};
