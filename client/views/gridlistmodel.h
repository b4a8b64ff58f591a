#pragma once

#include "listmodel.h"
#include "schedulecolumns.h"

#include <QVector>

using GridListModelBase = ListModel<ScheduleItem, ScheduleColumns>;

// The schedule list's model: the main window's ScheduleItems (never copied, changed or
// destroyed here), fed by the window's three item signals. Owned by GridListWidget; GUI
// thread. The window emits those signals while it holds its item lock, so these slots must
// not call back into the window.
class GridListModel : public GridListModelBase
{
    Q_OBJECT

public:
    GridListModel(QObject *parent, MainWindow *window);

public slots:
    void handleAddItem(ScheduleItem *item);
    void handleItemToBeRemoved(ScheduleItem *item);
    void handleItemUpdated(ScheduleItem *item);
    // More than half of the rows changed: one data change for all of them.
    void handleItemListUpdated(QVector<ScheduleItem *> &items);
};
