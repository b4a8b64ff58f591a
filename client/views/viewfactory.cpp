#include "viewfactory.h"

#include "gridlistwidget.h"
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
