#pragma once

#include <QJsonObject>
#include <QString>

// One database file of a backup run (a row of my_backup_record_entity). A plain value.
struct BackupRecordEntity
{
    // The 19 entity keys.
    QJsonObject toJson() const;
    static BackupRecordEntity fromJson(const QJsonObject &json);

    qint64 id = 0;
    qint64 pid = 0; // id of the run's my_backup_record row
    QString dbName;
    qint32 dbIndex = 1; // position in the run, from 1
    qint64 dbFileSize = 0;
    QString dbFilePath;
    qint64 db7zFileSize = 0;
    QString db7zFilePath;
    qint32 dbFileHashType = 0; // FileHashType
    QString dbFileHashValue; // lower-case hexadecimal
    qint32 dbFileHashType2 = 0;
    QString dbFileHashValue2; // digest of the compressed file
    qint32 dbStage = 0; // DbStage
    qint32 uploadTries = 0;
    QString uploadUrl;
    qint32 uploadStatus = 0; // 1 once uploaded
    QString uploadMessage;
    qint64 createdTime = 0;
    qint64 updatedTime = 0;

protected:
    void readEntityKeys(const QJsonObject &json);
};
