/*
 * Writes backup runs, their per-database entities and log lines into the record store. Each insert
 * stamps createdTime and updatedTime with one currentSecsSinceEpoch reading and returns the new id
 * from execSqlWithLastId, or 0 on failure. Each update changes a few columns of one row chosen by
 * id and returns only whether execSql succeeded; nothing here checks how many rows changed.
 * Failures go through logFailure with the error text. The stage and upload updates share
 * uploadTriesAssignment, so a negative try count keeps the stored value. Only updateEntityStage
 * takes its time from the database.
 */
#include "schedulerecord.h"

#include "controltext.h"
#include "recordcodes.h"
#include "timetext.h"

#include <QDebug>

namespace {

// Joins the fixed message and the error text with no separator, so the error follows the message
// directly.
void logFailure(const char *what, const QString &errorText)
{
    qDebug().noquote() << QString::fromLatin1(what) + errorText;
}

// Returns whether the insert succeeded. It logs its own failure, so callers only decide whether to
// react further.
bool insertLogRow(ScheduleRecord &store, const BackupLog &log)
{
    QString errorText;
    if (store.execSql(QStringLiteral("insert into my_backup_log (\"level\", \"timestamp\", "
                                     "\"text\", \"error\") values (?, ?, ?, ?)"),
            // A name of the server's or a client's must not start a line of its own.
            { log.level, log.timestamp, escapeControlCharacters(log.text),
                escapeControlCharacters(log.error) },
            errorText))
        return true;
    logFailure("insert my_backup_log to sqlite3 failed!", errorText);
    return false;
}

// Two placeholders, both the count: a count below 0 keeps the stored one.
QString uploadTriesAssignment()
{
    // Both placeholders receive the same count. For -1 the row keeps its stored "uploadTries"; for
    // 3 the column becomes 3.
    return QStringLiteral("\"uploadTries\" = case when ? < 0 then \"uploadTries\" else ? end");
}

} // namespace

// Always binds "type" as 1 and "dbSuccessed" as 0, whatever the record holds. The twelve values
// follow the column list one for one.
qint64 ScheduleRecord::insertDataAsBackupRecord(const BackupRecord &record)
{
    const qint64 now = currentSecsSinceEpoch();
    const QVariantList values = { 1, record.name, record.params, record.trigger, record.compress,
        record.dbCounter, 0, record.dbFailed, record.scheduleId, record.scheduleRemark, now, now };
    QString errorText;
    qint64 id = 0;
    if (!execSqlWithLastId(
            QStringLiteral("insert into my_backup_record (\"type\", \"name\", \"params\", "
                           "\"trigger\", \"compress\", \"dbCounter\", \"dbSuccessed\", "
                           "\"dbFailed\", \"scheduleId\", \"scheduleRemark\", \"createdTime\", "
                           "\"updatedTime\") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            values, errorText, id)) {
        logFailure("insert my_backup_record to sqlite3 failed!", errorText);
        // AUTOINCREMENT ids start at 1, so 0 can never be a real id and serves callers as the
        // failure mark.
        return 0;
    }
    return id;
}

qint64 ScheduleRecord::insertDataAsBackupRecordEntity(const BackupRecordEntity &entity)
{
    const qint64 now = currentSecsSinceEpoch();
    // "dbIndex" is last in both the column list and the values. The compressed-file columns are
    // not bound, so they take their schema defaults of 0 and the empty text.
    const QVariantList values = { entity.pid, entity.dbName, entity.dbFileSize, entity.dbFilePath,
        entity.dbFileHashType, entity.dbFileHashValue, entity.dbFileHashType2,
        entity.dbFileHashValue2, entity.dbStage, entity.uploadTries, entity.uploadUrl,
        entity.uploadStatus, entity.uploadMessage, now, now, entity.dbIndex };
    QString errorText;
    qint64 id = 0;
    if (!execSqlWithLastId(
            QStringLiteral(
                "insert into my_backup_record_entity (\"pid\", \"dbName\", \"dbFileSize\", "
                "\"dbFilePath\", \"dbFileHashType\", \"dbFileHashValue\", \"dbFileHashType2\", "
                "\"dbFileHashValue2\", \"dbStage\", \"uploadTries\", \"uploadUrl\", "
                "\"uploadStatus\", \"uploadMessage\", \"createdTime\", \"updatedTime\", "
                "\"dbIndex\") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            values, errorText, id)) {
        logFailure("insert my_backup_record_entity to sqlite3 failed!", errorText);
        return 0;
    }
    return id;
}

void ScheduleRecord::insertDataAsBackupLog(const BackupLog &log)
{
    // Drops the result; insertLogRow has already logged any failure.
    insertLogRow(*this, log);
}

void ScheduleRecord::appendLog(int level, const QString &text)
{
    // The error column is bound from an empty QString, so a line written this way carries no error
    // text.
    if (insertLogRow(*this, BackupLog(level, text, QString())))
        return;
    // The line is not lost: the service log has it, and syslog too.
    qWarning().noquote() << QStringLiteral("[ERROR] record store: log line not written (%1): %2")
                                .arg(lastFailure(), text);
}

// Stamps "updatedTime" with the database's own clock, both in the SET and in the guard. If the
// stored time is later than that clock, no row matches and the call still returns true.
bool ScheduleRecord::updateEntityStage(
    qint64 id, int stage, const QString &message, int uploadTries)
{
    QString errorText;
    // A row written "in the future" (clock set back) is left alone. The time is read when the
    // statement runs, after any wait for the file: a digest written meanwhile must not make
    // this stage look older than the row.
    if (!execSql(QStringLiteral("update my_backup_record_entity set \"dbStage\" = ?, "
                                "\"uploadMessage\" = ?, %2, \"updatedTime\" = %1 "
                                "where \"id\" = ? and \"updatedTime\" <= %1")
                     .arg(QLatin1String("cast(strftime('%s', 'now') as integer)"),
                         uploadTriesAssignment()),
            { stage, message, uploadTries, uploadTries, id }, errorText)) {
        logFailure("update my_backup_record_entity to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}

// Sets "uploadStatus" to 1 and stores the URL along with the stage. A negative uploadTries keeps
// the stored count.
bool ScheduleRecord::updateEntityUploaded(qint64 id, int stage, const QString &url, int uploadTries)
{
    QString errorText;
    // A file sent uncompressed because its compression failed keeps saying so after the "ok".
    if (!execSql(QStringLiteral("update my_backup_record_entity set \"dbStage\" = ?, "
                                "\"uploadMessage\" = case when \"dbStage\" = %1 "
                                "then ? || '，' || \"uploadMessage\" else ? end, "
                                "\"uploadStatus\" = 1, %2, "
                                "\"uploadUrl\" = ?, \"updatedTime\" = ? where \"id\" = ?")
                     .arg(QString::number(int(DbStage::CompressFailed)), uploadTriesAssignment()),
            { stage, QStringLiteral("ok"), QStringLiteral("ok"), uploadTries, uploadTries, url,
                currentSecsSinceEpoch(), id },
            errorText)) {
        logFailure("update entity to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}

// Records the compressed file: its size, its path and the second hash, which belongs to the
// compressed file, not to the original.
bool ScheduleRecord::updateEntityCompressed(qint64 id, int stage, const QString &path, qint64 size,
    int hashType2, const QString &hashValue2)
{
    QString errorText;
    if (!execSql(QStringLiteral("update my_backup_record_entity set \"dbStage\" = ?, "
                                "\"db7zFileSize\" = ?, \"db7zFilePath\" = ?, "
                                "\"dbFileHashType2\" = ?, \"dbFileHashValue2\" = ?, "
                                "\"updatedTime\" = ? where \"id\" = ?"),
            { stage, size, path, hashType2, hashValue2, currentSecsSinceEpoch(), id }, errorText)) {
        logFailure("update entity to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}

// Clears every compressed-file column back to its schema default. A row that was compressed
// earlier then shows no compressed file, and the failure text goes into "uploadMessage".
bool ScheduleRecord::updateEntityCompressFailed(qint64 id, int stage, const QString &message)
{
    QString errorText;
    if (!execSql(QStringLiteral("update my_backup_record_entity set \"dbStage\" = ?, "
                                "\"db7zFileSize\" = 0, \"db7zFilePath\" = '', "
                                "\"dbFileHashType2\" = 0, \"dbFileHashValue2\" = '', "
                                "\"uploadMessage\" = ?, \"updatedTime\" = ? where \"id\" = ?"),
            { stage, message, currentSecsSinceEpoch(), id }, errorText)) {
        logFailure("update entity to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}

// Stores the path and size of the original backup file and replaces "uploadMessage" with message.
bool ScheduleRecord::updateEntityBackedUp(
    qint64 id, int stage, const QString &path, qint64 size, const QString &message)
{
    QString errorText;
    if (!execSql(QStringLiteral("update my_backup_record_entity set \"dbStage\" = ?, "
                                "\"dbFilePath\" = ?, \"dbFileSize\" = ?, \"uploadMessage\" = ?, "
                                "\"updatedTime\" = ? where \"id\" = ?"),
            { stage, path, size, message, currentSecsSinceEpoch(), id }, errorText)) {
        logFailure("update my_backup_record_entity to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}

// Overwrites "dbFailed" with the given total; it does not add to the stored count.
bool ScheduleRecord::updateRecordFailed(qint64 id, int dbFailed)
{
    QString errorText;
    if (!execSql(QStringLiteral("update my_backup_record set \"dbFailed\" = ?, "
                                "\"updatedTime\" = ? where \"id\" = ?"),
            { dbFailed, currentSecsSinceEpoch(), id }, errorText)) {
        logFailure("update my_backup_record to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}

bool ScheduleRecord::updateEntityHash(
    qint64 id, const QString &hashTypeName, const QString &hashValue, int which)
{
    // Only the exact text "md5" maps to 1. Any other name, including an empty or differently cased
    // one, maps to 2.
    const int typeCode = hashTypeName == QLatin1String("md5") ? 1 : 2;
    // A which of 2 writes the second hash pair. Any other value, not only 1, writes the first
    // pair.
    const QString statement = which == 2
        ? QStringLiteral("update my_backup_record_entity set \"dbFileHashType2\" = ?, "
                         "\"dbFileHashValue2\" = ?, \"updatedTime\" = ? where \"id\" = ?")
        : QStringLiteral("update my_backup_record_entity set \"dbFileHashType\" = ?, "
                         "\"dbFileHashValue\" = ?, \"updatedTime\" = ? where \"id\" = ?");
    QString errorText;
    if (!execSql(statement, { typeCode, hashValue, currentSecsSinceEpoch(), id }, errorText)) {
        logFailure("update entity to sqlite3 failed!", errorText);
        return false;
    }
    return true;
}
