#pragma once

#include "settingsdialogbase.h"
#include "storeddialogsize.h"

#include <QSize>

class MainWindow;

namespace Ui {
class OptionDialogFtp;
}

// "服务器设置": edits the upload server the service sends the backups to. Shows the main
// window's copy when told to refresh; OK hands a new record to the window, which sends it, and
// the dialog closes when the service keeps it. When the service refuses it, does not answer,
// or the record cannot be sent, the dialog says why and keeps what was typed
// (SettingsDialogBase). Made once, hidden, by the main window, which owns it. GUI thread.
class OptionDialogFtp : public SettingsDialogBase
{
    Q_OBJECT

public:
    OptionDialogFtp(MainWindow *window, QWidget *parent);
    ~OptionDialogFtp() override;

    // For the tests: the form's controls.
    Ui::OptionDialogFtp *form() const { return ui; }

protected:
    void showSetting() override;
    void saveRefused(const QString &reason) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void on_buttonBox_accepted();
    // Resizes to the stored size (the current one when none is stored). Nothing calls it.
    void loadState();
    void saveState();
    // Resizes widget to newSize, or keeps its size when newSize is negative. Nothing calls it.
    void uiresize(QWidget *widget, QSize newSize);

private:
    Ui::OptionDialogFtp *ui;
    MainWindow *m_window;
    StoredDialogSize m_storedSize;
};
