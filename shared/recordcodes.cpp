/*
 * Turns the stored integer codes of the record store into the texts the client shows, one switch
 * per code table. Any integer is accepted, and a code outside its table falls out of the switch to
 * a fixed fallback text.
 */
#include "recordcodes.h"

QString dbStageText(qint32 code)
{
    // Casting any qint32 to an enum with qint32 underneath is defined, so a code such as 35
    // matches no case and reaches the fallback below.
    switch (static_cast<DbStage>(code)) {
    case DbStage::BackupStarted:
        return QStringLiteral("开始备份");
    case DbStage::BackupFailed:
        return QStringLiteral("备份失败");
    case DbStage::BackupDone:
        return QStringLiteral("备份成功-等待后续");
    case DbStage::CompressStarted:
        return QStringLiteral("备份成功后-开始压缩");
    case DbStage::CompressDone:
        return QStringLiteral("备份成功后-压缩成功");
    case DbStage::CompressFailed:
        return QStringLiteral("备份成功后-压缩失败");
    case DbStage::UploadReady:
        return QStringLiteral("准备上传");
    case DbStage::UploadReadyFailed:
        return QStringLiteral("准备上传失败");
    case DbStage::Uploading:
        return QStringLiteral("正在上传中");
    case DbStage::UploadDone:
        return QStringLiteral("上传成功");
    case DbStage::UploadFailed:
        return QStringLiteral("上传失败");
    }
    return QStringLiteral("未知");
}

QString logLevelText(qint32 code)
{
    switch (static_cast<LogLevel>(code)) {
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warn:
        return QStringLiteral("WARN");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Fatal:
        return QStringLiteral("FATAL");
    }
    return QStringLiteral("UNKNOWN");
}

QString fileHashTypeText(qint32 code)
{
    switch (static_cast<FileHashType>(code)) {
    case FileHashType::Md5:
        return QStringLiteral("md5");
    case FileHashType::Sha256:
        return QStringLiteral("sha256");
    // None is listed so that the switch covers every enumerator; it shares the "-" text with
    // unknown codes such as 7.
    case FileHashType::None:
        break;
    }
    return QStringLiteral("-");
}
