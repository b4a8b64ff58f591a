#pragma once

class LogPageBase;
class MainWindow;
class QDialog;
class QWidget;
class RecordPageBase;
class ScheduleEditorBase;
class ScheduleListBase;
class SettingsDialogBase;

// Makes the views and dialogs that the main window holds. The shell cannot link the views
// (they link the shell), so corvane-desk's main installs the views' factory before the window
// is built; without one the window gets the shell's placeholders (empty widgets and dialogs
// that do nothing), which is how the shell runs in its own tests.
// Each create function returns a new object owned by parent (the window or its tab widget).
// GUI thread.
class ClientViewFactory
{
public:
    virtual ~ClientViewFactory() = default;

    virtual ScheduleListBase *createScheduleList(MainWindow *window, QWidget *parent) = 0;
    virtual SettingsDialogBase *createSqlSettingsDialog(MainWindow *window, QWidget *parent) = 0;
    virtual SettingsDialogBase *createFtpSettingsDialog(MainWindow *window, QWidget *parent) = 0;
    virtual ScheduleEditorBase *createScheduleEditor(MainWindow *window, QWidget *parent) = 0;
    virtual QDialog *createAboutBox(MainWindow *window, QWidget *parent) = 0;
    virtual RecordPageBase *createRecordPage(MainWindow *window, QWidget *parent) = 0;
    virtual LogPageBase *createLogPage(MainWindow *window, QWidget *parent) = 0;

    // The factory stays the caller's and must outlive every window; null goes back to the
    // placeholders.
    static void install(ClientViewFactory *factory);
    // The installed factory, or the placeholders' when none is.
    static ClientViewFactory *current();
};
