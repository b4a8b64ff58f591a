#pragma once

#include "settingsdialogbase.h"
#include "storeddialogsize.h"

class MainWindow;

namespace Ui {
class OptionDialogSql;
}

// "数据库设置": edits the service's SQL Server settings. Shows the main window's copy when told
// to refresh, and on save ("保存", also Enter in any field) hands a new record to the window,
// which sends it; checking the values is the service's work. When the record cannot be sent
// the dialog says why and keeps what was typed (SettingsDialogBase). Made once, hidden, by the
// main window, which owns it. GUI thread.
class OptionDialogSql : public SettingsDialogBase
{
    Q_OBJECT

public:
    OptionDialogSql(MainWindow *window, QWidget *parent);
    ~OptionDialogSql() override;

    // For the tests: the form's controls and the authentication type the next save sends.
    Ui::OptionDialogSql *form() const { return ui; }
    int authenticationType() const { return m_authType; }
    // Where "浏览..." opens the folder chooser: the typed path, or the nearest folder above it
    // that exists; empty (the chooser's own choice) for an empty or relative path.
    QString chooserStartFolder() const;

protected:
    void showSetting() override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void on_radioAuthSystem_clicked();
    void on_radioAuthSql_clicked();
    void on_btnSaveConfig_clicked();
    void on_btnSelectPath_clicked();

private:
    void saveDialogSize();
    void enableLogin(bool enabled);

    Ui::OptionDialogSql *ui;
    MainWindow *m_window;
    int m_authType = 1;
    StoredDialogSize m_storedSize;
};
