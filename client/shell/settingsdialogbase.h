#pragma once

#include <QDialog>

// What the reply dispatch needs of the SQL Server and upload-server settings dialogs: showing
// the settings the window holds (MainWindow::msSqlSetting, MainWindow::ftpSetting) when an
// answer arrives while the dialog is shown. Created hidden, owned by the main window; GUI
// thread.
class SettingsDialogBase : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialogBase(QWidget *parent = nullptr) : QDialog(parent) { }

    // Reads the window's setting again; the setting may still be null.
    virtual void refreshFromSetting() = 0;
};
