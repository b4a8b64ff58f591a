#pragma once

#include "clientviewfactory.h"

// The views and dialogs of corvane-desk, installed by the program's main (startDesk) before the
// window is built. GUI thread.
class ViewFactory : public ClientViewFactory
{
public:
    // Lists and pages.
    ScheduleListBase *createScheduleList(MainWindow *window, QWidget *parent) override;
    RecordPageBase *createRecordPage(MainWindow *window, QWidget *parent) override;
    LogPageBase *createLogPage(MainWindow *window, QWidget *parent) override;

    // Dialogs.
    SettingsDialogBase *createSqlSettingsDialog(MainWindow *window, QWidget *parent) override;
    SettingsDialogBase *createFtpSettingsDialog(MainWindow *window, QWidget *parent) override;
    ScheduleEditorBase *createScheduleEditor(MainWindow *window, QWidget *parent) override;
    QDialog *createAboutBox(MainWindow *window, QWidget *parent) override;
};
