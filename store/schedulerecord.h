#pragma once

#include "backuplog.h"
#include "backuprecord.h"
#include "backuprecordentity.h"
#include "backuprecordview.h"
#include "cpageparam.h"

#include <QList>
#include <QString>
#include <QVariantList>

class QSqlDatabase;

// The record store: backup runs, their per-database file rows and the execution log in one
// SQLite file. A process-wide singleton: every operation opens a connection of its own on the
// calling thread and removes it again, so any thread may call at any time. The connections of
// this process share a read-write lock (StoreConnection): readers together, a writer alone;
// SQLite's file lock, waited on through the driver's busy timeout, orders other processes.
class ScheduleRecord
{
public:
    static ScheduleRecord *instance();

    // Stores the database path and creates the schema on the calling thread. Called once at
    // start-up, before other threads use the store.
    void setDatabasePath(const QString &path);
    const QString &databasePath() const { return dbPath; }
    void initTables();

    // Statement runners. Values are bound to the statement's placeholders in order.
    bool execSQLite3(const QString &statement, QString &errorText);
    bool execSql(const QString &statement, const QVariantList &values, QString &errorText);
    // lastId must be set by the caller (to 0); it is only changed on a single-row answer.
    bool execSqlWithLastId(
        const QString &statement, const QVariantList &values, QString &errorText, qint64 &lastId);
    // The query must yield one row with a column "rows".
    bool selectCount(const QString &statement, const QVariantList &values, qint64 &count);
    // detail, when given, receives SQLite's own text of a failed statement.
    bool execOnDatabase(QSqlDatabase &connection, const QString &statement,
        const QVariantList &values, bool wantLastId, qint64 &lastId, QString &errorText,
        QString *detail = nullptr);
    // "table my_backup_record" for a schema statement that creates that table.
    static QString schemaObjectName(const QString &statement);

    // Writes. Inserts yield the new row id, 0 on failure; updates yield true when the
    // statement ran, also when it matched no row.
    qint64 insertDataAsBackupRecord(const BackupRecord &record);
    qint64 insertDataAsBackupRecordEntity(const BackupRecordEntity &entity);
    void insertDataAsBackupLog(const BackupLog &log);
    void appendLog(int level, const QString &text);
    // uploadTries, when 0 or more, is the upload's number of transfers tried.
    bool updateEntityStage(qint64 id, int stage, const QString &message, int uploadTries = -1);
    bool updateEntityUploaded(qint64 id, int stage, const QString &url, int uploadTries = -1);
    bool updateEntityCompressed(qint64 id, int stage, const QString &path, qint64 size,
        int hashType2, const QString &hashValue2);
    // A compression that failed: no compressed file is named, and the message says why.
    bool updateEntityCompressFailed(qint64 id, int stage, const QString &message);
    // which 2 writes the compressed file's digest, any other value the backup file's.
    bool updateEntityHash(
        qint64 id, const QString &hashTypeName, const QString &hashValue, int which);

    // A run's row after its BACKUP statements: the outcome of each database and the count of
    // those that failed.
    bool updateEntityBackedUp(
        qint64 id, int stage, const QString &path, qint64 size, const QString &message);
    bool updateRecordFailed(qint64 id, int dbFailed);

    // What made the calling thread's last failed operation fail, in SQLite's or Qt's words;
    // empty when there was no cause to tell (e.g. a page request refused before it ran).
    static QString lastFailure();
    // Reads the whole file once, so that a store that cannot be opened or is damaged is
    // named at start; false with the cause.
    bool checkReadable(QString &cause);

    // Paged queries: fail without running anything on a page size below 1, a filter outside
    // the accepted shapes or an order field that is not a column of the relation.
    bool selectPageDataAsBackupLog(const CPageParam &request, BackupLogPage &page);
    bool selectPageDataAsBackupRecordView(const CPageParam &request, BackupRecordViewPage &page);

    // List readers append the rows of the statement's result to list.
    bool selectListDataAsBackupLog(const QString &statement, const QVariantList &values,
        QList<BackupLog> &list, QString &errorText);
    bool selectListDataAsBackupRecordEntity(const QString &statement, const QVariantList &values,
        QList<BackupRecordEntity> &list, QString &errorText);
    bool selectListDataAsBackupRecordView(const QString &statement, const QVariantList &values,
        QList<BackupRecordView> &list, QString &errorText);

    // Deletes; true when at least one delete was counted. Each list goes in one transaction,
    // all of it or none, with the ids bound in pieces: a failure leaves every row in place.
    // Every log id counts, also one without a line.
    bool deleteListDataAsBackupLog(const QList<qint64> &ids, qint64 *deleted = nullptr);
    // Counts the ids that had an entity row; also removes a run row together with its last
    // entity row.
    bool deleteListDataAsBackupRecordView(const QList<qint64> &ids, qint64 *deleted = nullptr);

private:
    ScheduleRecord() = default;
    static ScheduleRecord *createInstance();

    QString dbPath;
};
