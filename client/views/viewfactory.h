#pragma once

#include "placeholderviews.h"

// The views and dialogs of corvane-desk, installed by the program's main before the window is
// built. A view not written yet comes from the shell's placeholders, from which this derives.
// GUI thread.
class ViewFactory : public PlaceholderViewFactory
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
