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
// (they link the shell), so whoever starts the desk installs a factory (startDesk) before the
// first window is built: the program the views', the shell's tests their stand-ins.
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

    // The factory stays the caller's and must outlive every window.
    static void install(ClientViewFactory *factory);
    // The installed factory; null before install.
    static ClientViewFactory *current();
};
