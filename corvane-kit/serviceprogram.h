#pragma once

#include <QString>
#include <QStringList>

// The service program beside the tool (<tool folder>/corvane-agent). Value type; used on the
// user-interface thread.
class ServiceProgram
{
public:
    explicit ServiceProgram(const QString &toolFolder);

    QString folder() const { return m_folder; }
    QString path() const { return m_path; }

    // True when the program exists, is not a folder and may be executed.
    bool isUsable() const;

    // The command as the tool's boxes name it: the program's path and the switches.
    QString commandLine(const QStringList &switches) const;

    // True once the process of that id has ended (also when the id is 0). The process need
    // not be a child of the tool.
    static bool hasEnded(qint64 pid);

private:
    QString m_folder;
    QString m_path;
};
