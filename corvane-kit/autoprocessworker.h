#pragma once

#include "hiddenrun.h"
#include "serviceprogram.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// The automatic sequence: hidden runs of stop, uninstall and install, then pause, resume,
// start and firewall rules 800 ms apart. Each step waits for the previous one to end (at
// most a minute), so the install cannot overtake the uninstall of a running service and the
// end is reported only once everything ran. Pause and resume only clear the way and fail by
// design where nothing is paused; a stop with nothing to stop is no failure either; every
// other failure is reported, for the sequence is there to leave the new service running.
// Runs on the user-interface thread without blocking it; owned by the dialog, one object per
// sequence; deletes itself.
class AutoProcessWorker : public QObject
{
    Q_OBJECT

public:
    AutoProcessWorker(const ServiceProgram &program, QObject *parent);

    // Checks the program again and starts the first step from the event loop.
    void start();

    static constexpr int kGapMs = 800;
    static constexpr int kStepLimitMs = 60000;

signals:
    // The program vanished before the sequence began; nothing was started.
    void signal_serviceExeMissing();
    // The install step has ended.
    void signal_installEnded();
    // The last step has ended. failures: one text per step of those that count which failed,
    // did not start or did not end in time; empty when all went well.
    void signal_finished(const QStringList &failures);

private:
    void runStep();
    void stepEnded(const StepOutcome *outcome);

    ServiceProgram m_program;
    int m_step = 0;
    QPointer<HiddenRun> m_run;
    QTimer m_limit;
    QStringList m_failures;
};
