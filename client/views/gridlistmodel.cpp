/*
 * Mirrors the main window's schedules as rows: the window's add, update and removal signals,
 * connected once in the constructor, become row insertions, data changes and row removals.
 */
#include "gridlistmodel.h"

#include "mainwindow.h"

GridListModel::GridListModel(QObject *parent, MainWindow *window)
    : GridListModelBase(parent, window)
{
    connect(window, &MainWindow::signal_gridWidgetItemAdd, this, &GridListModel::handleAddItem);
    connect(window, &MainWindow::signal_gridWidgetItemUpdate, this, &GridListModel::handleItemUpdated);
    connect(window, &MainWindow::signal_gridWidgetItemToBeRemoved, this,
        &GridListModel::handleItemToBeRemoved);
}

void GridListModel::handleAddItem(ScheduleItem *item)
{
    appendItem(item);
}

void GridListModel::handleItemToBeRemoved(ScheduleItem *item)
{
    removeItem(item);
}

void GridListModel::handleItemUpdated(ScheduleItem *item)
{
    const int row = rowOf(item);
    // rowOf gives -1 for an item this model never received, so its update announces nothing.
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, ScheduleColumns::count - 1));
}

void GridListModel::handleItemListUpdated(QVector<ScheduleItem *> &items)
{
    // Example: with 10 rows, 6 updated items exceed 5 and give one change over every row; 5 items
    // give five single-row changes. With no rows nothing is announced.
    if (items.size() > m_rows.size() / 2.0) {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(m_rows.size() - 1, ScheduleColumns::count - 1));
        return;
    }
    for (ScheduleItem *item : items)
        handleItemUpdated(item);
}
