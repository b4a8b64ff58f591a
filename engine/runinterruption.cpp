#include "runinterruption.h"

#include "recordcodes.h"

bool interruptedStage(int stage, bool compress, const QString &cause, InterruptedStage &out)
{
    switch (DbStage(stage)) {
    case DbStage::BackupStarted:
        out.stage = int(DbStage::BackupFailed);
        out.message = cause + QStringLiteral("，备份未完成!");
        return true;
    case DbStage::BackupDone:
        // A compressing run had not begun its compression; any other was waiting for its upload.
        if (compress) {
            out.stage = int(DbStage::CompressFailed);
            out.message = cause + QStringLiteral("，压缩未完成!");
        } else {
            out.stage = int(DbStage::UploadFailed);
            out.message = cause + QStringLiteral("，上传未完成!");
        }
        return true;
    case DbStage::CompressStarted:
        out.stage = int(DbStage::CompressFailed);
        out.message = cause + QStringLiteral("，压缩未完成!");
        return true;
    case DbStage::CompressDone:
    case DbStage::CompressFailed:
    case DbStage::UploadReady:
    case DbStage::Uploading:
        out.stage = int(DbStage::UploadFailed);
        out.message = cause + QStringLiteral("，上传未完成!");
        return true;
    default:
        return false;
    }
}

QString interruptedCause()
{
    return QStringLiteral("服务中断");
}

QString stoppedCause()
{
    return QStringLiteral("服务停止");
}
