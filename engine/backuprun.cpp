// ScheduleManager's backup runs: executeNow, runBackup, handleRun and backupDatabases.

#include "a7zencode.h"
#include "archivepath.h"
#include "backupfileopen.h"
#include "backupfolder.h"
#include "filedescriptor.h"
#include "backuprecord.h"
#include "backuprecordentity.h"
#include "compressionslots.h"
#include "fileprobe.h"
#include "odbcstatement.h"
#include "randomtext.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "sqlserverlink.h"
#include "stallwatchdog.h"
#include "timetext.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstring>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

// [name] with every "]" doubled.
QString quotedIdentifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1String("]"), QLatin1String("]]"));
    return QLatin1Char('[') + escaped + QLatin1Char(']');
}

// N'text' with every "'" doubled.
QString unicodeLiteral(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("'"), QLatin1String("''"));
    return QStringLiteral("N'") + escaped + QLatin1Char('\'');
}

QString backupStatement(const QString &dbName, const QString &path)
{
    return QStringLiteral(
        "BACKUP DATABASE %1 TO DISK = %2 WITH NOFORMAT, NOINIT, SKIP, NOREWIND, NOUNLOAD, "
        "COPY_ONLY, STATS = 10")
        .arg(quotedIdentifier(dbName), unicodeLiteral(path));
}

// The database name as one safe component of a file name: no slash or backslash that would
// lead into another folder, no NUL, and no leading dot that could make ".." of it or hide it.
QString backupFileNamePart(const QString &dbName)
{
    QString part = dbName;
    for (QChar &c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isNull())
            c = QLatin1Char('_');
    }
    for (int i = 0; i < part.size() && part.at(i) == QLatin1Char('.'); ++i)
        part[i] = QLatin1Char('_');
    return part;
}

// The server wrote the backup file with rights of its own; it holds a full copy of the
// database, so only its owner may read it. False, as for a missing file, when the path holds
// no regular file (a link is not followed).
bool protectBackupFile(const QString &path, qint64 &size)
{
    const FileDescriptor file(openRegularFileForReading(QFile::encodeName(path).constData()));
    struct stat status;
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0)
        return false;
    if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0)
        qWarning().noquote() << QStringLiteral("[WARN] backup file %1 keeps its rights").arg(path);
    size = qint64(status.st_size);
    return true;
}

// Removes what a failed step left at path; a folder or a link there is not ours.
void removeLeftFile(const QString &path)
{
    const QFileInfo left(path);
    if (left.isFile() && !left.isSymLink() && !QFile::remove(path))
        qWarning().noquote() << QStringLiteral("[WARN] partial file %1 not removed").arg(path);
}

QString compressionFailureText(int code, int systemError)
{
    QString text;
    switch (code) {
    case A7zReadError:
        text = QStringLiteral("备份文件读取失败");
        break;
    case A7zWriteError:
        text = QStringLiteral("压缩文件写入失败");
        break;
    case A7zMemoryError:
        text = QStringLiteral("内存不足");
        break;
    default:
        text = QStringLiteral("压缩出错 (%1)").arg(code);
        break;
    }
    if (systemError != 0)
        text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(systemError));
    return text;
}

bool isBackupDone(const DatabaseBackupResult &entry)
{
    return entry.success && !entry.dbName.isEmpty() && !entry.filePath.isEmpty();
}

} // namespace

QStringList splitDatabaseNames(const ScheduleItem &item)
{
    QStringList names;
    for (const QString &piece : item.params().split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

void ScheduleManager::executeNow(const QString &uniqueId, bool scheduled)
{
    try {
        std::thread([this, uniqueId, scheduled] { runBackup(uniqueId, scheduled); }).detach();
    } catch (const std::system_error &error) {
        qWarning() << "[ERROR] backup thread not started," << error.what();
    } catch (const std::bad_alloc &) {
        qWarning() << "[ERROR] backup thread not started, out of memory";
    }
}

void ScheduleManager::runBackup(const QString &uniqueId, bool scheduled)
{
    qDebug().noquote() << QStringLiteral("[DEBUG] thread -> backup strUniqueId %1").arg(uniqueId);
    ScheduleItem item;
    QString message;
    if (!getSchedule(uniqueId, message, item))
        return;

    const QStringList names = splitDatabaseNames(item);
    ScheduleRecord *store = ScheduleRecord::instance();
    const int info = int(LogLevel::Info);
    // Every row of the run goes through the run list, so a stop can close what is still open.
    const qint64 run = runs.beginRun(item.name());
    if (run == 0)
        return;
    // Written before the BACKUP statements, which may take hours: a run that never gets further
    // still leaves a trace.
    runs.write(run, [&] {
        store->appendLog(info,
            QStringLiteral("执行任务名 %1 开始备份，触发方式 %2，数据库 %3")
                .arg(item.name(), scheduled ? QStringLiteral("定时") : QStringLiteral("手动"),
                    names.join(QLatin1Char(','))));
    });
    handleRun(run, uniqueId, scheduled, item, names);
    runs.endRun(run);
}

void ScheduleManager::handleRun(qint64 run, const QString &uniqueId, bool scheduled,
    const ScheduleItem &item, const QStringList &names)
{
    ScheduleRecord *store = ScheduleRecord::instance();
    const int info = int(LogLevel::Info);
    BackupRunResult result;
    result.dbCounter = names.size();
    result.succeeded = 0;
    result.failed = names.size();

    BackupRecord record;
    record.name = item.name();
    record.params = item.params();
    record.scheduleRemark = item.remark();
    record.scheduleId = uniqueId;
    record.trigger = scheduled ? 1 : 0;
    record.compress = item.compress() ? 1 : 0;
    record.dbCounter = result.dbCounter;
    record.dbFailed = result.failed;
    // The run and its databases are on record before the BACKUP statements, which may take
    // hours: a process that ends meanwhile leaves rows that a stop or the next start closes.
    // Until its statement has returned a database counts as failed.
    qint64 runId = 0;
    if (!runs.write(run, [&] { runId = store->insertDataAsBackupRecord(record); }))
        return;
    if (runId < 1)
        reportStoreFailure(item.name(), 0, QString(), QStringLiteral("run row"));
    // By name in code unit order, repeats once, as the results are.
    QMap<QString, qint64> entityIds;
    for (const QString &name : names)
        entityIds.insert(name, 0);
    int dbIndex = 0;
    for (auto entry = entityIds.begin(); runId > 0 && entry != entityIds.end(); ++entry) {
        BackupRecordEntity entity;
        entity.pid = runId;
        entity.dbIndex = ++dbIndex;
        entity.dbName = entry.key();
        entity.dbStage = int(DbStage::BackupStarted);
        entity.uploadMessage = QStringLiteral("正在备份，");
        bool refused = true;
        entry.value() = runs.insertEntity(run, entity.dbStage, item.compress(), [&] {
            refused = false;
            return store->insertDataAsBackupRecordEntity(entity);
        });
        if (refused)
            return;
        if (entry.value() < 1)
            reportStoreFailure(item.name(), runId, entry.key(), QStringLiteral("file row"));
    }

    backupDatabases(msSqlSettingCopy(), item, result);

    const bool going = runs.write(run, [&] {
        store->appendLog(info,
            QStringLiteral("执行任务名 %1 备份数据库 成功 %2 / 总数 %3 ")
                .arg(item.name(), QString::number(result.succeeded),
                    QString::number(result.dbCounter)));
        // The summary counts; each failed database says why at ERROR, where a user looking
        // for errors finds it.
        for (const DatabaseBackupResult &entry : qAsConst(result.results)) {
            if (!entry.success)
                store->appendLog(int(LogLevel::Error),
                    QStringLiteral("执行任务名 %1 备份数据库 %2 失败: %3")
                        .arg(item.name(), entry.dbName,
                            entry.errorText.isEmpty() ? entry.logCause : entry.errorText));
        }
        if (runId > 0 && result.failed != record.dbFailed
            && !store->updateRecordFailed(runId, result.failed))
            reportStoreFailure(item.name(), runId, QString(), QStringLiteral("failed count"));
    });
    if (!going)
        return;

    // Every row says its backup's outcome before the first file is handled.
    for (const DatabaseBackupResult &entry : qAsConst(result.results)) {
        const qint64 entityId = entityIds.value(entry.dbName);
        const bool done = isBackupDone(entry);
        QString message;
        if (done) {
            message = QStringLiteral("备份成功，")
                + (item.compress() ? QStringLiteral("等待压缩，") : QStringLiteral("等待上传，"));
        } else {
            message = QStringLiteral("备份失败!");
            if (!entry.errorText.isEmpty())
                message += QStringLiteral("\r\n") + entry.errorText;
        }
        const int stage = done ? int(DbStage::BackupDone) : int(DbStage::BackupFailed);
        if (!writeRow(run, entityId, stage, item.name(), entry.dbName, [&] {
                return store->updateEntityBackedUp(
                    entityId, stage, entry.filePath, entry.fileSize, message);
            }))
            return;
    }

    for (const DatabaseBackupResult &entry : qAsConst(result.results)) {
        if (!isBackupDone(entry))
            continue;
        // Without its row (the store refused it) a done backup still leaves the machine; only
        // its record is missing, and the service log says so.
        const qint64 entityId = entityIds.value(entry.dbName);
        if (entityId > 0 && !item.hashType().isEmpty())
            computeFileHash(item.hashType(), entry.filePath, entityId, 1);

        QString uploadPath = entry.filePath;
        if (item.compress()) {
            // While the service's compressions are all busy the entry waits here, still at
            // its stage; the next entry waits behind it.
            const CompressionSlot slot;
            const QString compressedPath = make7zFilePath(entry.filePath);
            if (!writeRow(
                    run, entityId, int(DbStage::CompressStarted), item.name(), entry.dbName, [&] {
                        return store->updateEntityCompressed(entityId,
                            int(DbStage::CompressStarted), compressedPath, 0, 0, QString());
                    }))
                return;
            int systemError = 0;
            const int code = a7zEncodeFile(entry.filePath.toUtf8().constData(),
                compressedPath.toUtf8().constData(), systemError);
            qint64 compressedSize = 0;
            if (code == 0)
                fileSizeIfExists(compressedPath, compressedSize);
            bool written = false;
            if (code == 0) {
                written = writeRow(
                    run, entityId, int(DbStage::CompressDone), item.name(), entry.dbName, [&] {
                        return store->updateEntityCompressed(entityId, int(DbStage::CompressDone),
                            compressedPath, compressedSize, 0, QString());
                    });
            } else {
                // The backup file goes instead; the partial one is no product, and the row
                // names none.
                removeLeftFile(compressedPath);
                const QString cause = compressionFailureText(code, systemError);
                store->appendLog(int(LogLevel::Warn),
                    QStringLiteral("执行任务名 %1 压缩数据库 %2 失败: %3，上传未压缩的备份文件")
                        .arg(item.name(), entry.dbName, cause));
                qWarning().noquote()
                    << QStringLiteral("[WARN] schedule %1: compression of database %2 failed (%3); "
                                      "the uncompressed backup file is uploaded")
                           .arg(item.name(), entry.dbName, cause);
                written = writeRow(
                    run, entityId, int(DbStage::CompressFailed), item.name(), entry.dbName, [&] {
                        return store->updateEntityCompressFailed(entityId,
                            int(DbStage::CompressFailed),
                            QStringLiteral("压缩失败: %1，上传未压缩的备份文件").arg(cause));
                    });
            }
            if (!written)
                return;
            if (code == 0) {
                uploadPath = compressedPath;
                if (entityId > 0 && !item.hashType().isEmpty())
                    computeFileHash(item.hashType(), compressedPath, entityId, 2);
            }
        }

        if (!uploadBackupFile(entityId, uniqueId, entry.dbName, uploadPath)
            && !writeRow(
                run, entityId, int(DbStage::UploadReadyFailed), item.name(), entry.dbName, [&] {
                    return store->updateEntityStage(
                        entityId, int(DbStage::UploadReadyFailed), QStringLiteral("上传失败!"));
                }))
            return;
    }
}

bool ScheduleManager::writeRow(qint64 run, qint64 entityId, int stage, const QString &schedule,
    const QString &dbName, const std::function<bool()> &write)
{
    // A row the store refused at its insert has nothing to update; the run still ends at a stop.
    if (entityId < 1)
        return runs.write(run, [] {});
    return runs.writeStage(entityId, stage, [&] {
        if (!write())
            reportStoreFailure(schedule, entityId, dbName, QStringLiteral("stage %1").arg(stage));
    });
}

void ScheduleManager::reportStoreFailure(
    const QString &schedule, qint64 rowId, const QString &dbName, const QString &what)
{
    const QString database = dbName.isEmpty() ? QStringLiteral("-") : dbName;
    qWarning().noquote() << QStringLiteral(
        "[ERROR] record store: %1 of the run of schedule %2 (row %3, database %4) "
        "not written: %5")
                                .arg(what, schedule, QString::number(rowId), database,
                                    ScheduleRecord::lastFailure());
}

void ScheduleManager::backupDatabases(
    const std::optional<MsSqlSetting> &setting, const ScheduleItem &item, BackupRunResult &result)
{
    const QStringList names = splitDatabaseNames(item);
    for (const QString &name : names) {
        DatabaseBackupResult entry;
        entry.dbName = name;
        result.results.insert(name, entry);
    }

    const QString connectionName = randomLetters(16);
    // Outlives the connection it carries.
    SqlServerLink link;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC3"), connectionName);
        QString message;
        QStringList serverNames;
        if (!db.isValid())
            message = QStringLiteral("数据库db对象无效");
        bool ready = db.isValid() && initOdbcConnection(db, setting, message, link);
        // Checked again for every run, the rights may have changed since the folder was set; and
        // with the account of the very server this run reached.
        if (ready && !isSafeBackupFolderFor(setting->localPath, link.serverUid())) {
            qDebug().noquote()
                << QStringLiteral("[ERROR] backup folder %1 is not safe, nothing is backed up")
                       .arg(setting->localPath);
            message = unsafeBackupFolderText();
            ready = false;
        }
        ready = ready && selectUserDatabases(db, serverNames, message);
        if (!ready) {
            // Every database fails for the same reason, which each row then says.
            for (DatabaseBackupResult &entry : result.results)
                entry.errorText = message;
        } else {
            const QSet<QString> onServer(serverNames.cbegin(), serverNames.cend());
            int failed = 0;
            for (const QString &name : names) {
                if (!onServer.contains(name)) {
                    result.results[name].logCause = QStringLiteral("SQL Server 上没有此数据库");
                    ++failed;
                }
            }
            if (failed < names.size()) {
                const QString runLetters = randomLetters(8);
                const QString timestamp = currentTimestampText();
                for (const QString &name : names) {
                    if (!onServer.contains(name))
                        continue;
                    const QString fileName
                        = QStringLiteral("%1_%2_%3_%4.bak")
                              .arg(backupFileNamePart(name), timestamp, runLetters,
                                  randomLetters(8));
                    const QString path = QDir::toNativeSeparators(
                        QStringLiteral("%1/%2").arg(setting->localPath, fileName));
                    const QString tag = randomLetters(15);
                    if (!db.isValid() || !db.isOpen()) {
                        result.results[name].logCause = QStringLiteral("数据库链接已断开");
                        ++failed;
                        continue;
                    }
                    QSqlQuery query(db);
                    query.setForwardOnly(true);
                    QString reason;
                    // A server silent for longer than the bound fails the statement instead of
                    // holding the run for good: the driver's time-out, ended at the bound by
                    // the watchdog when the server does not answer the driver's cancel.
                    const int bound = sqlServerTimeouts::backupStallBound();
                    bool ran = prepareWithTimeout(query, backupStatement(name, path), bound, reason);
                    bool stalled = false;
                    if (ran) {
                        const StallWatchdog watchdog(link.serverSocket(), bound);
                        ran = query.exec();
                        // The statement reports progress in further results; all must be read
                        // before the connection takes the next statement.
                        if (ran) {
                            while (query.nextResult()) { }
                            // A time-out while the progress messages are read shows here.
                            if (query.lastError().isValid())
                                ran = false;
                        }
                        stalled = watchdog.fired();
                    }
                    if (!ran && reason.isEmpty())
                        reason = query.lastError().text();
                    if (stalled)
                        reason = QStringLiteral("SQL Server sent nothing for %1 s; %2")
                                     .arg(bound)
                                     .arg(reason);
                    query.clear();
                    if (!ran) {
                        // What the server wrote before it failed is no backup.
                        removeLeftFile(path);
                        qDebug().noquote()
                            << QStringLiteral("[ERROR] backup %1 -> %2 failed ").arg(item.name(), name)
                            << reason;
                        result.results[name].errorText = reason;
                        ++failed;
                        continue;
                    }
                    qDebug().noquote() << QStringLiteral("[INFO] %1 backup %2 -> %3 success ")
                                              .arg(tag, item.name(), name);
                    qint64 size = 0;
                    if (protectBackupFile(path, size)) {
                        DatabaseBackupResult &entry = result.results[name];
                        entry.filePath = path;
                        entry.fileSize = size;
                        entry.success = true;
                    } else {
                        result.results[name].logCause
                            = QStringLiteral("备份文件 %1 不存在").arg(path);
                        ++failed;
                    }
                }
            }
            result.failed = failed;
            result.succeeded = result.dbCounter - failed;
        }
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}
