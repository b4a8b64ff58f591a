#pragma once

#include <QDialog>
#include <QHideEvent>

class PendingSave;

// What the reply dispatch needs of the SQL Server and upload-server settings dialogs: showing
// the settings the window holds (MainWindow::msSqlSetting, MainWindow::ftpSetting) when an
// answer arrives while the dialog is shown, and the service's answer to the dialog's save. A
// save stays open until the service accepts it: a refusal, no answer within the bound, or a
// record that could not be sent leave the dialog with what the user typed, also against those
// refreshes, until it is saved or closed. Created hidden, owned by the main window; GUI
// thread.
class SettingsDialogBase : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialogBase(QWidget *parent = nullptr);

    // Reads the window's setting again (it may still be null), unless what was typed is kept.
    void refreshFromSetting();

    // The service's answer to a save of this record (op 109 or 111). Accepted closes the
    // dialog (saveAccepted), refused shows reason (saveRefused). Nothing while no save waits.
    // A change by another client is answered to every client: while a save waits it is taken
    // for this save's answer, for the service names no sender.
    void takeSaveAnswer(bool accepted, const QString &reason);
    bool isAwaitingSaveAnswer() const;

protected:
    // Fills the fields from the window's setting; nothing when there is none.
    virtual void showSetting() = 0;
    // The service keeps the record: closes the dialog.
    virtual void saveAccepted() { accept(); }
    // The record was refused or not sent: tells the user why. The dialog stays as it is.
    virtual void saveRefused(const QString &reason) = 0;

    // A save starts: what was typed stays until the save is accepted or the dialog closed.
    // sent: the record went out, and its answer is awaited within the bound.
    void saveStarted(bool sent);

    void hideEvent(QHideEvent *event) override;

private:
    PendingSave *m_pending;
    bool m_keepTyped = false;
};
