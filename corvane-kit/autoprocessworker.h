#pragma once

#include "serviceprogram.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The automatic sequence: hidden runs of stop, uninstall and install, then pause, resume,
// start and firewall rules 800 ms apart. Each step waits for the previous one to end (at
// most a minute), so the install cannot overtake the uninstall of a running service and the
// end is reported only once everything ran. Runs on the user-interface thread without
// blocking it; owned by the dialog, one object per press of the button; deletes itself.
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
    // The last step has ended.
    void signal_finished();

private:
    void runStep();
    void poll();

    ServiceProgram m_program;
    int m_step = 0;
    qint64 m_pid = 0;
    QElapsedTimer m_running;
    QTimer m_poll;
};
