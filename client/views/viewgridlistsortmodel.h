#pragma once

#include "listsortmodel.h"
#include "viewgridlistmodel.h"

// The backup-record list's sort proxy: ids, counters, the run's time, the upload status and
// the two row times compare as numbers, sizes through the proxy's numeric comparison; ties go
// by "序号". Owned by ViewGridListWidget; GUI thread.
class ViewGridListSortModel : public ListSortModel<ViewGridListModel>
{
public:
    using ListSortModel::ListSortModel;
};
