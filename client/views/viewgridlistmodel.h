#pragma once

#include "recordcolumns.h"
#include "ownedlistmodel.h"

#include <QVector>

using ViewGridListModelBase = OwnedListModel<BackupRecordView, RecordColumns>;

// The backup-record list's model: the rows of the page last answered, owned here and found by their
// store id. The page replaces them with each answer and removes the ids a delete answer names.
// Owned by ViewGridListWidget; GUI thread.
class ViewGridListModel : public ViewGridListModelBase
{
    Q_OBJECT

public:
    ViewGridListModel(QObject *parent, MainWindow *window);

public slots:
    // Takes ownership.
    void handleAddItem(BackupRecordView *item);
    // Takes ownership of the items; the held rows leave first.
    void handleAddItemList(QVector<BackupRecordView *> itemList);
    // Copies of the rows replace the held rows.
    void handleAddItemStructList(QVector<BackupRecordView> itemList);
    void handleItemToBeRemoved(BackupRecordView *item);
    void handleItemToBeRemovedById(qlonglong id);
    // Ids the model does not hold are ignored.
    void handleItemToBeRemovedByIdList(QVector<qlonglong> idList);
};
