#pragma once

#include <QString>

// Code tables of the record store's rows, with the texts the client shows for them.

// dbStage of a backup-record entity row.
enum class DbStage : qint32
{
    BackupStarted = 10,
    BackupFailed = 20,
    BackupDone = 30,
    CompressStarted = 40,
    CompressDone = 50,
    CompressFailed = 60,
    UploadReady = 100,
    UploadReadyFailed = 110,
    Uploading = 130,
    UploadDone = 140,
    UploadFailed = 150,
};

// Level of a log line.
enum class LogLevel : qint32
{
    Debug = 10,
    Info = 20,
    Warn = 30,
    Error = 40,
    Fatal = 50
};

// Digest kind of dbFileHashType and dbFileHashType2.
enum class FileHashType : qint32
{
    None = 0,
    Md5 = 1,
    Sha256 = 2
};

// "未知" for a code outside the table.
QString dbStageText(qint32 code);
// "UNKNOWN" for a code outside the table.
QString logLevelText(qint32 code);
// "md5", "sha256", or "-" for anything else.
QString fileHashTypeText(qint32 code);
