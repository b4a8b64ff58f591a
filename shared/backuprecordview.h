#pragma once

#include "backuprecordentity.h"
#include "cpageparam.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One row of my_backup_record_view: an entity row joined with its run. A plain value.
struct BackupRecordView : BackupRecordEntity
{
    // The 19 entity keys plus the six of the run.
    QJsonObject toJson() const;
    static BackupRecordView fromJson(const QJsonObject &json);

    QString name; // the run's schedule name
    qint32 trigger = 1;
    qint32 compress = 0;
    qint32 dbCounter = 0;
    QString scheduleRemark;
    qint64 backupTime = 0; // the run's createdTime
};

// A page of backup-record rows: the page answer of the record page request.
struct BackupRecordViewPage : CPageParam
{
    QJsonObject toJson() const;
    static BackupRecordViewPage fromJson(const QJsonObject &json);

    QList<BackupRecordView> list;
};

Q_DECLARE_METATYPE(BackupRecordView)
