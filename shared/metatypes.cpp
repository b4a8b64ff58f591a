#include "metatypes.h"

#include "backuprecordview.h"
#include "cpageparam.h"
#include "scheduleitem.h"

#include <QMetaType>

// The texts given here must match the type names used in queued signal and slot signatures.
void registerSharedMetaTypes()
{
    qRegisterMetaType<ScheduleItem>("ScheduleItem");
    qRegisterMetaType<BackupRecordView>("BackupRecordView");
    qRegisterMetaType<SqlOrderType>("SqlOrderType");
    qRegisterMetaType<CPageParam>("CPageParam");
}
