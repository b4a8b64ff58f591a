#include "runinterruption.h"

#include "recordcodes.h"

namespace {

// The cause, then what was left undone: the message's head is how a later start tells a
// closed row from one still waiting at the same stage.
QString interruptionMessage(const QString &cause, const QString &undone)
{
    return cause + QStringLiteral("，") + undone;
}

bool startsAsInterruption(const QString &message, const QString &cause)
{
    return message.startsWith(interruptionMessage(cause, QString()));
}

} // namespace

bool interruptedStage(int stage, bool compress, const QString &cause, InterruptedStage &out)
{
    switch (DbStage(stage)) {
    case DbStage::BackupStarted:
        out.stage = int(DbStage::BackupFailed);
        out.message = interruptionMessage(cause, QStringLiteral("备份未完成!"));
        return true;
    case DbStage::BackupDone:
        // A compressing run had not begun its compression; any other was waiting for its upload.
        if (compress) {
            out.stage = int(DbStage::CompressFailed);
            out.message = interruptionMessage(cause, QStringLiteral("压缩未完成!"));
        } else {
            out.stage = int(DbStage::UploadFailed);
            out.message = interruptionMessage(cause, QStringLiteral("上传未完成!"));
        }
        return true;
    case DbStage::CompressStarted:
        out.stage = int(DbStage::CompressFailed);
        out.message = interruptionMessage(cause, QStringLiteral("压缩未完成!"));
        return true;
    case DbStage::CompressDone:
    case DbStage::CompressFailed:
    case DbStage::UploadReady:
    case DbStage::Uploading:
        out.stage = int(DbStage::UploadFailed);
        out.message = interruptionMessage(cause, QStringLiteral("上传未完成!"));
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

bool isInterruptionMessage(const QString &message)
{
    return startsAsInterruption(message, interruptedCause())
        || startsAsInterruption(message, stoppedCause());
}
