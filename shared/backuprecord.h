#pragma once

#include <QString>

// One backup run (a row of my_backup_record). A plain value with no JSON form.
struct BackupRecord
{
    qint64 id = 0;
    qint32 type = 0;
    QString name; // the schedule's name
    QString params; // the schedule's database names, comma separated
    qint32 trigger = 1; // 1 = the schedule fell due, 0 = run on request
    qint32 compress = 0;
    qint32 dbCounter = 0;
    qint32 dbSuccessed = 0;
    qint32 dbFailed = 0;
    QString scheduleId; // the schedule's uniqueId
    QString scheduleRemark;
    qint64 createdTime = 0;
    qint64 updatedTime = 0;
};
