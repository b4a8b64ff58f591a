#include "autoprocessworker.h"

#include <QDebug>

namespace {

struct Step
{
    QStringList switches;
    int gapBeforeMs;
};

const QList<Step> &steps()
{
    static const QList<Step> list {
        { { QStringLiteral("-t") }, 0 },
        { { QStringLiteral("-u") }, 0 },
        { { QStringLiteral("-i") }, 0 },
        { { QStringLiteral("-p") }, AutoProcessWorker::kGapMs },
        { { QStringLiteral("-r") }, AutoProcessWorker::kGapMs },
        { {}, AutoProcessWorker::kGapMs },
        { { QStringLiteral("-f") }, AutoProcessWorker::kGapMs },
    };
    return list;
}

constexpr int kInstallStep = 2;
constexpr int kPollMs = 50;

} // namespace

AutoProcessWorker::AutoProcessWorker(const ServiceProgram &program, QObject *parent)
    : QObject(parent)
    , m_program(program)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &AutoProcessWorker::poll);
}

void AutoProcessWorker::start()
{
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
    m_pid = m_program.startHidden(step.switches);
    if (m_pid == 0)
        qWarning().noquote() << "[ERROR] could not start" << m_program.path() << step.switches;
    m_running.start();
    m_poll.start();
}

void AutoProcessWorker::poll()
{
    const bool ended = ServiceProgram::hasEnded(m_pid);
    if (!ended && m_running.elapsed() < kStepLimitMs)
        return;
    m_poll.stop();
    if (!ended)
        qWarning().noquote() << "[WARN]" << m_program.path() << steps().at(m_step).switches
                             << "still running after" << kStepLimitMs / 1000 << "s, going on";
    if (m_step == kInstallStep)
        emit signal_installEnded();
    if (++m_step == steps().size()) {
        emit signal_finished();
        deleteLater();
        return;
    }
    QTimer::singleShot(steps().at(m_step).gapBeforeMs, this, &AutoProcessWorker::runStep);
}
