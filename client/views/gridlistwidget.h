#pragma once

#include "gridlistdelegate.h"
#include "gridlistmodel.h"
#include "gridlistsortmodel.h"
#include "listwidget.h"
#include "schedulelistbase.h"

using GridListWidgetBase = ListWidget<ScheduleListBase, GridListModel, GridListSortModel, GridListDelegate>;

// The schedule list, the main window's tab "备份计划": one row per schedule the window holds.
// Every user action (start, stop, run, edit, refresh, delete, double-click) goes back to the
// window as one of its signals; the list itself never talks to the service. Made once by the
// main window, lives as long as it; GUI thread.
class GridListWidget : public GridListWidgetBase
{
    Q_OBJECT

public:
    GridListWidget(QWidget *parent, MainWindow *window);

    // Selected rows that hold a schedule.
    int selectedCount() const override;

signals:
    void currentItemChanged(ScheduleItem *const item);

public slots:
    void startSelectedItems() override;
    void stopSelectedItems() override;
    // Asks first; only Yes sends the removal (Enter and Esc answer No).
    void deleteSelectedItems() override;
    void editSelectedItem();
    void executeSelectedItems();
    void refreshAllItem();
    // With exactly one row selected: starts a stopped schedule, stops a running one.
    void itemDoubleClicked() override;
    void displayListMenu(const QPoint &pos) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void saveSettings() override;

private:
    QVector<QString> selectedIds(int runStatus) const;
};
