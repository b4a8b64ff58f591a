#include "viewfactory.h"

#include "dialogabout.h"
#include "dialogschedule.h"
#include "optiondialogftp.h"
#include "optiondialogsql.h"

// Lists and pages.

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
    return new DialogAbout(parent);
}
