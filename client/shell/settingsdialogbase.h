#pragma once

#include <QDialog>
#include <QHideEvent>

// What the reply dispatch needs of the SQL Server and upload-server settings dialogs: showing
// the settings the window holds (MainWindow::msSqlSetting, MainWindow::ftpSetting) when an
// answer arrives while the dialog is shown. After a save that could not be sent, what the user
// typed stays, also against those refreshes, until the dialog is saved or closed. Created
// hidden, owned by the main window; GUI thread.
class SettingsDialogBase : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialogBase(QWidget *parent = nullptr) : QDialog(parent) { }

    // Reads the window's setting again (it may still be null), unless what was typed is kept.
    void refreshFromSetting()
    {
        if (!m_keepTyped)
            showSetting();
    }

protected:
    // Fills the fields from the window's setting; nothing when there is none.
    virtual void showSetting() = 0;

    // The outcome of a save: not sent keeps what was typed until saved or closed, sent lets
    // the refreshes in again. Returns sent.
    bool keepTypedUnlessSent(bool sent)
    {
        m_keepTyped = !sent;
        return sent;
    }

    void hideEvent(QHideEvent *event) override
    {
        // Closed without saving: the next showing takes the service's settings again. A hide
        // by the window system (its parent minimised) is no closing.
        if (!event->spontaneous())
            m_keepTyped = false;
        QDialog::hideEvent(event);
    }

private:
    bool m_keepTyped = false;
};
