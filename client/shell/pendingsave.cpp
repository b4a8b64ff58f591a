#include "pendingsave.h"

namespace {

// The service answers a save from its main thread after a few file checks; far longer means
// it hangs or the connection is gone without a word.
int boundInMs = 15000;

} // namespace

PendingSave::PendingSave(QObject *parent)
    : QObject(parent)
{
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &PendingSave::timedOut);
}

void PendingSave::begin()
{
    m_bound.start(boundInMs);
}

bool PendingSave::finish()
{
    const bool waiting = m_bound.isActive();
    m_bound.stop();
    return waiting;
}

int PendingSave::boundMs()
{
    return boundInMs;
}

void PendingSave::setBoundMs(int ms)
{
    boundInMs = ms;
}

QString PendingSave::noAnswerText()
{
    return QStringLiteral("后台服务未应答,请稍后重试!");
}
