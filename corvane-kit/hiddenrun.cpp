/*
 * Starts the service program in the background with its merged output appended to a temporary
 * file. When the process finishes, it reads that file back and reports the result once through
 * signal_ended. start opens the file before it sets up the process, so a run that has no file
 * never starts. finish reads from the beginning through the tool's own handle and deletes the
 * object afterwards.
 */
#include "hiddenrun.h"

#include <QDebug>
#include <QFile>

HiddenRun::HiddenRun(const QStringList &switches)
    : m_switches(switches)
{ }

HiddenRun *HiddenRun::start(const ServiceProgram &program, const QStringList &switches)
{
    auto *run = new HiddenRun(switches);
    if (!run->m_output.open()) {
        qWarning().noquote() << "[ERROR] no file for the output of" << program.path() << switches;
        delete run;
        return nullptr;
    }
    QProcess &process = run->m_process;
    process.setProgram(program.path());
    process.setArguments(switches);
    process.setWorkingDirectory(program.folder());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(run->m_output.fileName(), QIODevice::Append);
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), run,
        &HiddenRun::finish);
    process.start();
    // The file is opened for the program before start() returns; from now on only the two
    // open handles keep it, and nothing is left behind whoever ends first.
    QFile::remove(run->m_output.fileName());
    // A failed start deletes the run before finished can reach finish, so no outcome is emitted
    // and the caller only sees the null.
    if (!process.waitForStarted()) {
        qWarning().noquote() << "[ERROR] could not start" << program.path() << switches
                             << process.errorString();
        delete run;
        return nullptr;
    }
    return run;
}

void HiddenRun::finish(int exitCode, QProcess::ExitStatus status)
{
    m_output.seek(0);
    const QString output = QString::fromLocal8Bit(m_output.readAll());
    emit signal_ended(
        StepOutcome::fromRun(m_switches, exitCode, status == QProcess::CrashExit, output));
    deleteLater();
}
