#pragma once

#include "listsortmodel.h"
#include "loggridlistmodel.h"

// The execution-log list's sort proxy: "序号", "级别" (by number, not name) and "日期"
// compare as numbers; ties go by "序号". Owned by LogGridListWidget; GUI thread.
class LogGridListSortModel : public ListSortModel<LogGridListModel>
{
public:
    using ListSortModel::ListSortModel;
};
