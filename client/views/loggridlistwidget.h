#pragma once

#include "listwidget.h"
#include "loggridlistdelegate.h"
#include "loggridlistmodel.h"
#include "loggridlistsortmodel.h"

#include <QTreeView>

using LogGridListWidgetBase = ListWidget<QTreeView, LogGridListModel, LogGridListSortModel, LogGridListDelegate>;

// The execution-log list inside the log page: one page of log lines, sortable, whose selected
// lines can be deleted in the store (they leave the list when the service's answer names
// them). Made once by WidgetLogs; GUI thread.
class LogGridListWidget : public LogGridListWidgetBase
{
    Q_OBJECT

public:
    LogGridListWidget(QWidget *parent, MainWindow *window);

signals:
    void currentItemChanged(BackupLog *const item);

public slots:
    // Sends the selected ids for deletion; asks nothing.
    void deleteSelectedItems() { deleteSelectedById(); }
    void refreshAllItem();
    void itemDoubleClicked() override;
    void displayListMenu(const QPoint &) override { popUpDeleteMenu(); }
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void saveSettings() override;
};
