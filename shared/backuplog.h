#pragma once

#include "cpageparam.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// One line of the execution log (a row of my_backup_log). A plain value.
struct BackupLog
{
    BackupLog() = default;
    // id 0, timestamp the current time.
    BackupLog(qint32 level, const QString &text, const QString &error);

    QJsonObject toJson() const;
    static BackupLog fromJson(const QJsonObject &json);

    qint64 id = 0; // 0 until stored
    qint32 level = 0; // LogLevel
    qint64 timestamp = 0; // seconds since 1970
    QString text;
    QString error;
};

// A page of log lines: the page answer of the log page request.
struct BackupLogPage : CPageParam
{
    QJsonObject toJson() const;
    static BackupLogPage fromJson(const QJsonObject &json);

    QList<BackupLog> list;
};
