#pragma once

#include <QMap>
#include <QString>

// Outcome of the SQL Server side of one backup run, for one database name.
struct DatabaseBackupResult
{
    QString dbName;
    QString filePath; // backup file in native form; empty when there is none
    qint64 fileSize = 0;
    bool success = false;
    QString errorText; // the driver's reason when the BACKUP statement failed
    QString logCause; // why there is no file when the statement did not say
};

// Outcome of the SQL Server side of one backup run; filled by ScheduleManager::backupDatabases.
struct BackupRunResult
{
    int dbCounter = 0; // names of the schedule, repeats counted
    int succeeded = 0;
    int failed = 0;
    QMap<QString, DatabaseBackupResult> results; // by name, code unit order
};
