/*
 * Runs the seven steps of the table one at a time. runStep starts a hidden run and arms a
 * one-minute single-shot timer. stepEnded is reached from the run's end signal, from the timer or
 * from a failed start; it adds a failure text when the step's Counts rule says the failure counts,
 * then schedules the next step after that step's gap. signal_installEnded follows the third step,
 * signal_finished carries all texts after the last, and the worker then deletes itself.
 */
#include "autoprocessworker.h"

#include "hiddenrun.h"
#include "kittexts.h"

#include <QDebug>

namespace {

using Counts = StepOutcome::Counts;

struct Step
{
    QStringList switches;
    int gapBeforeMs;
    // How its failure is the sequence's failure.
    Counts counts;
};

const QList<Step> &steps()
{
    static const QList<Step> list {
        { { QStringLiteral("-t") }, 0, Counts::UnlessNothingToStop },
        { { QStringLiteral("-u") }, 0, Counts::Yes },
        { { QStringLiteral("-i") }, 0, Counts::Yes },
        { { QStringLiteral("-p") }, AutoProcessWorker::kGapMs, Counts::No },
        { { QStringLiteral("-r") }, AutoProcessWorker::kGapMs, Counts::No },
        { {}, AutoProcessWorker::kGapMs, Counts::UnlessAlreadyRunning },
        { { QStringLiteral("-f") }, AutoProcessWorker::kGapMs, Counts::Yes },
    };
    return list;
}

// Must stay the index of the -i entry in steps(); reordering the table means changing this too.
constexpr int kInstallStep = 2;

} // namespace

AutoProcessWorker::AutoProcessWorker(const ServiceProgram &program, QObject *parent)
    : QObject(parent)
    , m_program(program)
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(kStepLimitMs);
    connect(&m_limit, &QTimer::timeout, this, [this] { stepEnded(nullptr); });
}

void AutoProcessWorker::start()
{
    // Deferred to the event loop, so a caller that connects its signals after start() still sees
    // signal_serviceExeMissing.
    QTimer::singleShot(0, this, [this] {
        if (!m_program.isUsable()) {
            emit signal_serviceExeMissing();
            deleteLater();
            return;
        }
        runStep();
    });
}

void AutoProcessWorker::runStep()
{
    const Step &step = steps().at(m_step);
    m_run = HiddenRun::start(m_program, step.switches);
    if (!m_run) {
        if (step.counts != Counts::No)
            m_failures << KitTexts::notStarted().arg(m_program.commandLine(step.switches));
        // The end is posted rather than called, so stepEnded never runs inside runStep. A
        // Counts::No step that fails to start adds no text.
        QTimer::singleShot(0, this, [this] { stepEnded(nullptr); });
        return;
    }
    connect(m_run, &HiddenRun::signal_ended, this,
        [this](const StepOutcome &outcome) { stepEnded(&outcome); });
    m_limit.start();
}

// outcome: null when the step did not start or did not end within the limit.
void AutoProcessWorker::stepEnded(const StepOutcome *outcome)
{
    m_limit.stop();
    const Step &step = steps().at(m_step);
    const QString command = m_program.commandLine(step.switches);
    // m_run set with no outcome means the timer fired while the run was still going.
    if (m_run && !outcome) {
        // Left to finish on its own; what it says then no longer counts.
        m_run->disconnect(this);
        qWarning().noquote() << "[WARN]" << command << "still running after"
                             << kStepLimitMs / 1000 << "s, going on";
        if (step.counts != Counts::No)
            m_failures << KitTexts::stillRunning().arg(command).arg(kStepLimitMs / 1000);
    }
    m_run = nullptr;
    if (outcome && outcome->failed()) {
        // failedFor applies the step's rule; a failure that does not count is logged as [INFO] and
        // adds no text.
        const bool counts = outcome->failedFor(step.counts);
        qWarning().noquote() << (counts ? "[ERROR]" : "[INFO]") << command
                             << "failed:" << outcome->line();
        if (counts)
            m_failures << KitTexts::stepFailed().arg(command, outcome->line());
    }
    // Emitted whether the install succeeded or not.
    if (m_step == kInstallStep)
        emit signal_installEnded();
    if (++m_step == steps().size()) {
        emit signal_finished(m_failures);
        deleteLater();
        return;
    }
    // The gap belongs to the step about to run: -p waits 800 ms after -i ends, while -u follows -t
    // at once.
    QTimer::singleShot(steps().at(m_step).gapBeforeMs, this, &AutoProcessWorker::runStep);
}
