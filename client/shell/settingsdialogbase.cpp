#include "settingsdialogbase.h"

#include "pendingsave.h"

SettingsDialogBase::SettingsDialogBase(QWidget *parent)
    : QDialog(parent)
    , m_pending(new PendingSave(this))
{
    connect(m_pending, &PendingSave::timedOut, this,
        [this] { saveRefused(PendingSave::noAnswerText()); });
}

void SettingsDialogBase::refreshFromSetting()
{
    if (!m_keepTyped)
        showSetting();
}

void SettingsDialogBase::saveStarted(bool sent)
{
    m_keepTyped = true;
    if (sent)
        m_pending->begin();
}

bool SettingsDialogBase::isAwaitingSaveAnswer() const
{
    return m_pending->isWaiting();
}

void SettingsDialogBase::takeSaveAnswer(bool accepted, const QString &reason)
{
    if (!m_pending->finish())
        return;
    if (accepted) {
        saveAccepted();
        return;
    }
    // The box runs an event loop of its own: not inside the reply dispatch that called here.
    QMetaObject::invokeMethod(
        this, [this, reason] { saveRefused(reason); }, Qt::QueuedConnection);
}

void SettingsDialogBase::hideEvent(QHideEvent *event)
{
    // Closed: the next showing takes the service's settings again, and an answer still on its
    // way no longer concerns the form. A hide by the window system (its parent minimised) is
    // no closing.
    if (!event->spontaneous()) {
        m_keepTyped = false;
        m_pending->finish();
    }
    QDialog::hideEvent(event);
}
