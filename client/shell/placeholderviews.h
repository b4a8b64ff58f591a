#pragma once

#include "clientviewfactory.h"
#include "logpagebase.h"
#include "recordpagebase.h"
#include "scheduleeditorbase.h"
#include "schedulelistbase.h"
#include "settingsdialogbase.h"

// Stand-ins for the views and dialogs while no view factory is installed: empty widgets and
// dialogs that accept every call and do nothing with it. They record the last calls so the
// shell's tests can see what the window and the reply dispatch asked of them.

class PlaceholderScheduleList : public ScheduleListBase
{
    Q_OBJECT
public:
    using ScheduleListBase::ScheduleListBase;
    void startSelectedItems() override { ++startCalls; }
    void stopSelectedItems() override { ++stopCalls; }
    void deleteSelectedItems() override { ++deleteCalls; }
    int selectedCount() const override { return selected; }

    int startCalls = 0;
    int stopCalls = 0;
    int deleteCalls = 0;
    int selected = 0;
};

class PlaceholderScheduleEditor : public ScheduleEditorBase
{
    Q_OBJECT
public:
    using ScheduleEditorBase::ScheduleEditorBase;
    void setEditItem(ScheduleItem *item) override { editItem = item; }
    void setNewItem() override { editItem = nullptr; ++newItemCalls; }
    void setDatabaseListState(bool valid) override { databaseListStates.append(valid); }

    ScheduleItem *editItem = nullptr;
    int newItemCalls = 0;
    QVector<bool> databaseListStates;
};

class PlaceholderSettingsDialog : public SettingsDialogBase
{
    Q_OBJECT
public:
    using SettingsDialogBase::SettingsDialogBase;
    void refreshFromSetting() override { ++refreshCalls; }

    int refreshCalls = 0;
};

class PlaceholderLogPage : public LogPageBase
{
    Q_OBJECT
public:
    using LogPageBase::LogPageBase;
    void applyLogPage(const BackupLogPage &page) override;
    void removeLogsById(const QVector<qlonglong> &ids) override { removedIds += ids; }

    int pagesApplied = 0;
    qint64 lastRecords = -1;
    int lastRows = -1;
    QVector<qlonglong> removedIds;
};

class PlaceholderRecordPage : public RecordPageBase
{
    Q_OBJECT
public:
    using RecordPageBase::RecordPageBase;
    void applyRecordPage(const BackupRecordViewPage &page) override;
    void removeRecordViewsById(const QVector<qlonglong> &ids) override { removedIds += ids; }

    int pagesApplied = 0;
    qint64 lastRecords = -1;
    int lastRows = -1;
    QVector<qlonglong> removedIds;
};

class PlaceholderViewFactory : public ClientViewFactory
{
public:
    ScheduleListBase *createScheduleList(MainWindow *window, QWidget *parent) override;
    SettingsDialogBase *createSqlSettingsDialog(MainWindow *window, QWidget *parent) override;
    SettingsDialogBase *createFtpSettingsDialog(MainWindow *window, QWidget *parent) override;
    ScheduleEditorBase *createScheduleEditor(MainWindow *window, QWidget *parent) override;
    QDialog *createAboutBox(MainWindow *window, QWidget *parent) override;
    RecordPageBase *createRecordPage(MainWindow *window, QWidget *parent) override;
    LogPageBase *createLogPage(MainWindow *window, QWidget *parent) override;
};
