#pragma once

#include "gridlistmodel.h"
#include "listsortmodel.h"

// The schedule list's sort proxy: "序号", "状态" and the two creation and update times
// compare as numbers; ties go by "序号". Owned by GridListWidget; GUI thread.
class GridListSortModel : public ListSortModel<GridListModel>
{
public:
    using ListSortModel::ListSortModel;
};
