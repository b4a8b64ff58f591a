#pragma once

#include "listdelegate.h"
#include "recordcolumns.h"

// The backup-record list's delegate: plain text cells, row height of the "任务名称" column.
// Owned by ViewGridListWidget; GUI thread.
class ViewGridListDelegate
    : public ListDelegate<ViewGridListDelegate, RecordColumns::progressColumn, RecordColumns::referenceColumn>
{
public:
    using ListDelegate::ListDelegate;
};
