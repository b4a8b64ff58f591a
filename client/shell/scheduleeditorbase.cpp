#include "scheduleeditorbase.h"

#include "pendingsave.h"

#include <QHideEvent>

ScheduleEditorBase::ScheduleEditorBase(QWidget *parent)
    : QDialog(parent)
    , m_pending(new PendingSave(this))
{
    connect(m_pending, &PendingSave::timedOut, this,
        [this] { saveRefused(PendingSave::noAnswerText()); });
}

void ScheduleEditorBase::saveSent(int code, const QString &uniqueId)
{
    m_awaitedCode = code;
    m_awaitedId = uniqueId;
    m_pending->begin();
}

bool ScheduleEditorBase::isAwaitingSaveAnswer() const
{
    return m_pending->isWaiting();
}

void ScheduleEditorBase::takeSaveAnswer(
    int code, bool accepted, const QString &uniqueId, const QString &reason)
{
    if (!m_pending->isWaiting() || code != m_awaitedCode)
        return;
    if (accepted && uniqueId != m_awaitedId)
        return;
    m_pending->finish();
    if (accepted) {
        accept();
        return;
    }
    // The box runs an event loop of its own: not inside the reply dispatch that called here.
    QMetaObject::invokeMethod(
        this, [this, reason] { saveRefused(reason); }, Qt::QueuedConnection);
}

void ScheduleEditorBase::hideEvent(QHideEvent *event)
{
    // Closed: an answer still on its way no longer concerns the form.
    if (!event->spontaneous())
        m_pending->finish();
    QDialog::hideEvent(event);
}
