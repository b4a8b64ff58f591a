// ScheduleManager's upload hand-off to the library and the upload results it calls back with.

#include "controltext.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "uploadtarget.h"
#include "vantorel.h"

#include <QDebug>
#include <QDir>

#include <limits>

namespace {

const int uploadTimeoutSeconds = 30;
const int storedTextLimit = 511;

QString callbackText(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The record row holds the outcome, but the log is where a user looks after a run: a failed
// upload gets an error line there, named by its schedule (its id when it is gone) and database.
void logUploadFailure(const QString &uniqueId, const QString &dbName, const QString &cause)
{
    ScheduleItem item;
    QString unknown;
    const QString schedule = ScheduleManager::instance()->getSchedule(uniqueId, unknown, item)
        ? item.name()
        : uniqueId;
    ScheduleRecord::instance()->appendLog(int(LogLevel::Error),
        QStringLiteral("执行任务名 %1 上传数据库 %2 失败: %3").arg(schedule, dbName, cause));
}

} // namespace

bool ScheduleManager::uploadBackupFile(
    qint64 entityId, const QString &uniqueId, const QString &dbName, const QString &filePath)
{
    const std::optional<FtpSetting> ftp = ftpSettingCopy();
    if (!ftp) {
        qDebug() << "[ERROR] ftp is not setting... ";
        logUploadFailure(uniqueId, dbName, QStringLiteral("未设置FTP服务器"));
        return false;
    }
    const QString localPath = QDir::toNativeSeparators(filePath);
    const QString remotePath = uploadRemotePath(ftp->serverPath, uploadFileName(localPath));
    const QString host = uploadHostText(ftp->address, ftp->port);
    const int status = AddUpload2(host.toUtf8().constData(), ftp->authUser.toUtf8().constData(),
        ftp->authPassword.toUtf8().constData(), remotePath.toUtf8().constData(),
        localPath.toUtf8().constData(), uniqueId.toUtf8().constData(), entityId,
        dbName.toUtf8().constData(), uploadTimeoutSeconds);
    qDebug().noquote()
        << QStringLiteral("AddUpload2 %1 status %2 \r\n").arg(localPath, QString::number(status));
    if (status != 1) {
        // The library takes no text that could end an FTP command early; a database's name
        // from the server may hold such characters, and the file is named after it.
        const QString why = hasControlCharacters(remotePath)
            ? QStringLiteral(": the remote name %1 holds control characters, which an FTP "
                             "command cannot carry")
                  .arg(remotePath)
            : QString();
        logUploadFailure(uniqueId, dbName,
            QStringLiteral("上传未能排队 (AddUpload2 %1)").arg(QString::number(status)) + why);
    }
    return status == 1;
}

int uploadCallback(int type, const char *uniqueId, int64_t entityId, const char *text1,
    int64_t /*size*/, int64_t attempts, const char *text2, const char *text3)
{
    const int tries = int(qBound<int64_t>(0, attempts, std::numeric_limits<int>::max()));
    ScheduleRecord *store = ScheduleRecord::instance();
    ActiveRuns &runs = ScheduleManager::instance()->activeRuns();
    if (type == VANTOREL_UPLOAD_FAILED) {
        const QString message = QStringLiteral("%1-%2")
                                    .arg(callbackText(text2), callbackText(text3))
                                    .left(storedTextLimit);
        // Before the stage, so that whoever sees the row failed finds the line too.
        logUploadFailure(callbackText(uniqueId), callbackText(text1), message);
        // Kept and tried again when the store refuses it: captured by value.
        runs.finishUpload(entityId, [store, entityId, message, tries] {
            return store->updateEntityStage(entityId, int(DbStage::UploadFailed), message, tries);
        });
    } else if (type == VANTOREL_UPLOAD_DONE) {
        const QString url = callbackText(text2).left(storedTextLimit);
        // Without a row (the store refused it) the service log is the upload's only record.
        if (entityId < 1)
            qInfo().noquote() << QStringLiteral("[INFO] uploaded database %1 of schedule %2 "
                                                "without a record row: %3")
                                     .arg(callbackText(text1), callbackText(uniqueId), url);
        runs.finishUpload(entityId, [store, entityId, url, tries] {
            return store->updateEntityUploaded(entityId, int(DbStage::UploadDone), url, tries);
        });
    }
    return 1;
}
