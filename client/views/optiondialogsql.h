#pragma once

#include "settingsdialogbase.h"
#include "storeddialogsize.h"

#include <functional>

class MainWindow;

namespace Ui {
class OptionDialogSql;
}

// "数据库设置": edits the service's SQL Server settings. Shows the main window's copy when told
// to refresh, and on save ("保存", also Enter in any field) hands a new record to the window,
// which sends it; checking the values is the service's work, but for a Windows login, which
// cannot work on this system and is refused before anything is sent. The dialog closes when the
// service keeps the record; when it refuses it, does not answer, or the record cannot be sent, the
// dialog says why and keeps what was typed (SettingsDialogBase). Made once, hidden, by the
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
    // Asks for a folder, starting at the given one; empty when the user cancels. Qt's folder
    // dialog unless the tests give another (null gives it back).
    using FolderChooser = std::function<QString(const QString &startFolder)>;
    void setFolderChooser(FolderChooser chooser);

protected:
    void showSetting() override;
    void saveAccepted() override;
    void saveRefused(const QString &reason) override;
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
    FolderChooser m_chooseFolder;
    StoredDialogSize m_storedSize;
};
