/*
 * Each override builds one concrete view or dialog and hands it back. Lists and pages take
 * (parent, window), while dialogs take (window, parent). The about box receives no window. The
 * caller receives the new object, parented to the given widget.
 */
#include "viewfactory.h"

#include "dialogabout.h"
#include "dialogschedule.h"
#include "gridlistwidget.h"
#include "optiondialogftp.h"
#include "optiondialogsql.h"
#include "widgetlogs.h"
#include "widgetrecords.h"

// Lists and pages.

ScheduleListBase *ViewFactory::createScheduleList(MainWindow *window, QWidget *parent)
{
    return new GridListWidget(parent, window);
}

RecordPageBase *ViewFactory::createRecordPage(MainWindow *window, QWidget *parent)
{
    return new WidgetRecords(parent, window);
}

LogPageBase *ViewFactory::createLogPage(MainWindow *window, QWidget *parent)
{
    return new WidgetLogs(parent, window);
}

// Dialogs.

SettingsDialogBase *ViewFactory::createSqlSettingsDialog(MainWindow *window, QWidget *parent)
{
    return new OptionDialogSql(window, parent);
}

SettingsDialogBase *ViewFactory::createFtpSettingsDialog(MainWindow *window, QWidget *parent)
{
    return new OptionDialogFtp(window, parent);
}

ScheduleEditorBase *ViewFactory::createScheduleEditor(MainWindow *window, QWidget *parent)
{
    return new DialogSchedule(window, parent);
}

QDialog *ViewFactory::createAboutBox(MainWindow *, QWidget *parent)
{
    // The window argument is not used; only the parent reaches the dialog.
    return new DialogAbout(parent);
}
