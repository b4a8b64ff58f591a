/*
 * Routes the window's six record-list signals to this model. Each handler forwards to one
 * operation of the owning base model: add, replace, or remove by pointer, id or id list.
 */
#include "viewgridlistmodel.h"

#include "mainwindow.h"

ViewGridListModel::ViewGridListModel(QObject *parent, MainWindow *window)
    : ViewGridListModelBase(parent, window)
{
    // The connections last as long as both objects, so every emit of these window signals reaches
    // this model.
    connect(window, &MainWindow::signal_viewGridWidgetAdd, this, &ViewGridListModel::handleAddItem);
    connect(window, &MainWindow::signal_viewGridWidgetAddList, this,
        &ViewGridListModel::handleAddItemList);
    connect(window, &MainWindow::signal_viewGridWidgetStructAddList, this,
        &ViewGridListModel::handleAddItemStructList);
    connect(window, &MainWindow::signal_viewGridWidgetToBeRemoved, this,
        &ViewGridListModel::handleItemToBeRemoved);
    connect(window, &MainWindow::signal_viewGridWidgetToBeRemovedById, this,
        &ViewGridListModel::handleItemToBeRemovedById);
    connect(window, &MainWindow::signal_viewGridWidgetToBeRemovedByIdList, this,
        &ViewGridListModel::handleItemToBeRemovedByIdList);
}

void ViewGridListModel::handleAddItem(BackupRecordView *item)
{
    addOwned(item);
}

void ViewGridListModel::handleAddItemList(QVector<BackupRecordView *> itemList)
{
    // The pointers are taken over and the base model deletes them later.
    replaceWith(itemList);
}

void ViewGridListModel::handleAddItemStructList(QVector<BackupRecordView> itemList)
{
    // Takes value rows, as the record page emits, and the base model makes owned copies of them.
    replaceWithCopies(itemList);
}

void ViewGridListModel::handleItemToBeRemoved(BackupRecordView *item)
{
    removeOwned(item);
}

void ViewGridListModel::handleItemToBeRemovedById(qlonglong id)
{
    // Removal by store id is how the rows named in a delete answer leave the list.
    removeById(id);
}

void ViewGridListModel::handleItemToBeRemovedByIdList(QVector<qlonglong> idList)
{
    removeByIdList(idList);
}
