#pragma once

#include "settingsdialogbase.h"
#include "storeddialogsize.h"

class MainWindow;

namespace Ui {
class OptionDialogSql;
}

// "数据库设置": edits the service's SQL Server settings. Shows the main window's copy when told
// to refresh, and on save hands a new record to the window, which sends it; checking the
// values is the service's work. Made once, hidden, by the main window, which owns it.
// GUI thread.
class OptionDialogSql : public SettingsDialogBase
{
    Q_OBJECT

public:
    OptionDialogSql(MainWindow *window, QWidget *parent);
    ~OptionDialogSql() override;

    void refreshFromSetting() override;

    // For the tests: the form's controls and the authentication type the next save sends.
    Ui::OptionDialogSql *form() const { return ui; }
    int authenticationType() const { return m_authType; }

protected:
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
