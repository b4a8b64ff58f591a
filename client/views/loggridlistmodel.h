#pragma once

#include "logcolumns.h"
#include "ownedlistmodel.h"

#include <QVector>

using LogGridListModelBase = OwnedListModel<BackupLog, LogColumns>;

// The execution-log list's model: the rows of the page last answered, owned here and found by their
// store id. The page replaces them with each answer and removes the ids a delete answer names.
// Owned by LogGridListWidget; GUI thread.
class LogGridListModel : public LogGridListModelBase
{
    Q_OBJECT

public:
    LogGridListModel(QObject *parent, MainWindow *window);

public slots:
    // Takes ownership.
    void handleAddItem(BackupLog *item);
    // Takes ownership of the items; the held rows leave first.
    void handleAddItemList(QVector<BackupLog *> itemList);
    // Copies of the rows replace the held rows.
    void handleAddItemStructList(QVector<BackupLog> itemList);
    void handleItemToBeRemoved(BackupLog *item);
    void handleItemToBeRemovedById(qlonglong id);
    // Ids the model does not hold are ignored.
    void handleItemToBeRemovedByIdList(QVector<qlonglong> idList);
};
