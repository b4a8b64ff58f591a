#pragma once

// Registers "ScheduleItem", "BackupRecordView", "SqlOrderType" and "CPageParam" so they travel
// through queued signals. Both programs call it once at start, before any queued connection.
void registerSharedMetaTypes();
