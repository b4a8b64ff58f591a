#pragma once

#include "listdelegate.h"
#include "logcolumns.h"

// The execution-log list's delegate: plain text cells, row height of the "日志" column. Owned
// by LogGridListWidget; GUI thread.
class LogGridListDelegate
    : public ListDelegate<LogGridListDelegate, LogColumns::progressColumn, LogColumns::referenceColumn>
{
public:
    using ListDelegate::ListDelegate;
};
