#include "schedulerecord.h"

#include "storeconnection.h"

#include <QSqlQuery>

bool ScheduleRecord::deleteListDataAsBackupLog(const QList<qint64> &ids, qint64 *deleted)
{
    qint64 count = 0;
    for (const qint64 id : ids) {
        QString errorText;
        if (execSql(
                QStringLiteral("delete from my_backup_log where \"id\" = ?"), { id }, errorText))
            ++count;
    }
    if (deleted)
        *deleted = count;
    return count > 0;
}

bool ScheduleRecord::deleteListDataAsBackupRecordView(const QList<qint64> &ids, qint64 *deleted)
{
    qint64 count = 0;
    for (const qint64 id : ids) {
        QList<BackupRecordEntity> rows;
        QString errorText;
        if (!selectListDataAsBackupRecordEntity(
                QStringLiteral("select * from my_backup_record_entity where \"id\" = ?"), { id },
                rows, errorText)
            || rows.size() != 1)
            continue;
        if (deleteEntityAndEmptyRun(id, rows.first().pid))
            ++count;
    }
    if (deleted)
        *deleted = count;
    return count > 0;
}

// Deletes the entity row and, when it was the run's last one, the run row in the same
// transaction, so that no run row is left behind that no view row shows.
bool ScheduleRecord::deleteEntityAndEmptyRun(qint64 id, qint64 pid)
{
    StoreConnection::checkDrivers();
    StoreConnection connection(dbPath, StoreConnection::Access::Write);
    if (!connection.isOpen())
        return false;
    QSqlQuery query(connection.database());
    // IMMEDIATE takes the write lock up front: two deletes of a run's last two rows then run
    // one after the other, and the second one sees the run empty.
    if (!query.exec(QStringLiteral("begin immediate")))
        return false;
    const auto run = [&query](const QString &statement, const QVariantList &values) {
        if (!query.prepare(statement))
            return false;
        StoreConnection::bindValues(query, values);
        return query.exec();
    };
    const bool ok
        = run(QStringLiteral("delete from my_backup_record_entity where \"id\" = ?"), { id })
        && run(QStringLiteral("delete from my_backup_record where \"id\" = ? and not exists "
                              "(select 1 from my_backup_record_entity where \"pid\" = ?)"),
            { pid, pid })
        && query.exec(QStringLiteral("commit"));
    if (!ok)
        query.exec(QStringLiteral("rollback"));
    return ok;
}
