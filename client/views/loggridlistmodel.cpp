/*
 * Connects the main window's log-list signals to the owned-list base. Single items are added or
 * removed, the whole list is replaced from pointers or from copied values, and rows are removed by
 * one id or by a list of ids.
 */
#include "loggridlistmodel.h"

#include "mainwindow.h"

LogGridListModel::LogGridListModel(QObject *parent, MainWindow *window)
    : LogGridListModelBase(parent, window)
{
    connect(window, &MainWindow::signal_logGridWidgetAdd, this, &LogGridListModel::handleAddItem);
    connect(window, &MainWindow::signal_logGridWidgetAddList, this,
        &LogGridListModel::handleAddItemList);
    connect(window, &MainWindow::signal_logGridWidgetStructAddList, this,
        &LogGridListModel::handleAddItemStructList);
    connect(window, &MainWindow::signal_logGridWidgetToBeRemoved, this,
        &LogGridListModel::handleItemToBeRemoved);
    connect(window, &MainWindow::signal_logGridWidgetToBeRemovedById, this,
        &LogGridListModel::handleItemToBeRemovedById);
    connect(window, &MainWindow::signal_logGridWidgetToBeRemovedByIdList, this,
        &LogGridListModel::handleItemToBeRemovedByIdList);
}

void LogGridListModel::handleAddItem(BackupLog *item)
{
    addOwned(item);
}

void LogGridListModel::handleAddItemList(QVector<BackupLog *> itemList)
{
    // The held rows leave in one model reset and are parked rather than destroyed.
    replaceWith(itemList);
}

void LogGridListModel::handleAddItemStructList(QVector<BackupLog> itemList)
{
    // The model allocates copies and owns them, so the sender's vector stays its own.
    replaceWithCopies(itemList);
}

void LogGridListModel::handleItemToBeRemoved(BackupLog *item)
{
    removeOwned(item);
}

void LogGridListModel::handleItemToBeRemovedById(qlonglong id)
{
    // An id the model does not hold changes nothing.
    removeById(id);
}

void LogGridListModel::handleItemToBeRemovedByIdList(QVector<qlonglong> idList)
{
    removeByIdList(idList);
}
