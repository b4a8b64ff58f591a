#pragma once

#include "listdelegate.h"
#include "schedulecolumns.h"

// The schedule list's delegate: plain text cells, row height of the "名称" column. Owned by
// GridListWidget; GUI thread.
class GridListDelegate
    : public ListDelegate<GridListDelegate, ScheduleColumns::progressColumn, ScheduleColumns::referenceColumn>
{
public:
    using ListDelegate::ListDelegate;
};
