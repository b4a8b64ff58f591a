// ScheduleManager's file digests: the detached digest thread and the row it writes.

#include "filedigest.h"
#include "schedulemanager.h"
#include "schedulerecord.h"

#include <QDebug>

#include <new>
#include <system_error>
#include <thread>

// Only "md5" and "sha256", in any letter case, start a thread. Any other type returns at once,
// with no thread started and the row left unchanged.
void ScheduleManager::computeFileHash(
    const QString &hashType, const QString &filePath, qint64 entityId, int which)
{
    const QString lowered = hashType.toLower();
    if (lowered != QLatin1String("md5") && lowered != QLatin1String("sha256"))
        return;
    // std::thread throws when no thread can be started. Catching it lets the calling run go on
    // without a digest.
    try {
        // The run never waits for a digest; the thread owns copies of everything it reads.
        std::thread([this, filePath, hashType, entityId, which] {
            fileHashWorker(filePath, hashType, entityId, which);
        }).detach();
    } catch (const std::system_error &error) {
        qWarning() << "[ERROR] digest thread not started," << error.what();
    } catch (const std::bad_alloc &) {
        qWarning() << "[ERROR] digest thread not started, out of memory";
    }
}

void ScheduleManager::fileHashWorker(
    const QString &filePath, const QString &hashType, qint64 entityId, int which)
{
    QString digest;
    bool done = false;
    if (hashType == QLatin1String("md5"))
        done = fileDigestMd5(filePath, digest);
    else if (hashType == QLatin1String("sha256"))
        done = fileDigestSha256(filePath, digest);
    else
        return;
    // The row is written only for a computed digest longer than one character. A failed store
    // write is logged with the row id and path; a failed digest changes nothing and logs nothing.
    if (done && digest.size() > 1
        && !ScheduleRecord::instance()->updateEntityHash(entityId, hashType, digest, which))
        qWarning().noquote() << QStringLiteral(
            "[ERROR] record store: %1 digest of row %2 (%3) not written: %4")
                                    .arg(hashType, QString::number(entityId), filePath,
                                        ScheduleRecord::lastFailure());
}
