#include "placeholderviews.h"

#include "backuplog.h"
#include "backuprecordview.h"

void PlaceholderLogPage::applyLogPage(const BackupLogPage &page)
{
    ++pagesApplied;
    lastRecords = page.records;
    lastRows = page.list.size();
}

void PlaceholderRecordPage::applyRecordPage(const BackupRecordViewPage &page)
{
    ++pagesApplied;
    lastRecords = page.records;
    lastRows = page.list.size();
}

ScheduleListBase *PlaceholderViewFactory::createScheduleList(MainWindow *, QWidget *parent)
{
    return new PlaceholderScheduleList(parent);
}

SettingsDialogBase *PlaceholderViewFactory::createSqlSettingsDialog(MainWindow *, QWidget *parent)
{
    return new PlaceholderSettingsDialog(parent);
}

SettingsDialogBase *PlaceholderViewFactory::createFtpSettingsDialog(MainWindow *, QWidget *parent)
{
    return new PlaceholderSettingsDialog(parent);
}

ScheduleEditorBase *PlaceholderViewFactory::createScheduleEditor(MainWindow *, QWidget *parent)
{
    return new PlaceholderScheduleEditor(parent);
}

QDialog *PlaceholderViewFactory::createAboutBox(MainWindow *, QWidget *parent)
{
    return new QDialog(parent);
}

RecordPageBase *PlaceholderViewFactory::createRecordPage(MainWindow *, QWidget *parent)
{
    return new PlaceholderRecordPage(parent);
}

LogPageBase *PlaceholderViewFactory::createLogPage(MainWindow *, QWidget *parent)
{
    return new PlaceholderLogPage(parent);
}
