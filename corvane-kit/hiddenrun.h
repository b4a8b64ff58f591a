#pragma once

#include "serviceprogram.h"
#include "stepoutcome.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

// One run of the service program that the user does not see: no window, input closed, its
// output kept in a file that only this object still names, so that the tool reads how the step
// went and a run that outlives the tool writes on without a broken pipe. Unparented on purpose:
// a run still going when the tool ends finishes on its own. Reports once, then deletes itself.
// User-interface thread.
class HiddenRun : public QObject
{
    Q_OBJECT

public:
    // Starts the program with the switches (none: start the service), working folder the
    // tool's folder. Null when it could not be started; nothing is reported then.
    static HiddenRun *start(const ServiceProgram &program, const QStringList &switches);

signals:
    // The run ended; outcome is what its exit and its output say.
    void signal_ended(const StepOutcome &outcome);

private:
    explicit HiddenRun(const QStringList &switches);
    void finish(int exitCode, QProcess::ExitStatus status);

    QStringList m_switches;
    QProcess m_process;
    QTemporaryFile m_output;
};
