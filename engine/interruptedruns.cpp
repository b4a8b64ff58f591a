// ScheduleManager's start-up closing of the runs that an earlier process left open.

#include "backuprecordview.h"
#include "recordcodes.h"
#include "runinterruption.h"
#include "schedulemanager.h"
#include "schedulerecord.h"

#include <QDebug>

#include <map>

// Returns the number of runs (distinct pid values) that had at least one row closed, not the
// number of rows.
int ScheduleManager::closeInterruptedRuns()
{
    // Only rows that were there before this process opened the store: its own runs may already
    // be going.
    if (rowsBeforeStart <= 0)
        return 0;
    ScheduleRecord *store = ScheduleRecord::instance();
    QList<BackupRecordView> open;
    QString error;
    // Rows up to rowsBeforeStart at the seven in-between stages, with the stage codes filled in
    // from DbStage. Sorting by pid then dbIndex keeps each run's database list in index order.
    if (!store->selectListDataAsBackupRecordView(
            QStringLiteral("select * from my_backup_record_view where \"id\" <= ? and "
                           "\"dbStage\" in (%1, %2, %3, %4, %5, %6, %7) order by \"pid\", \"dbIndex\"")
                .arg(int(DbStage::BackupStarted))
                .arg(int(DbStage::BackupDone))
                .arg(int(DbStage::CompressStarted))
                .arg(int(DbStage::CompressDone))
                .arg(int(DbStage::CompressFailed))
                .arg(int(DbStage::UploadReady))
                .arg(int(DbStage::Uploading)),
            { rowsBeforeStart }, open, error)) {
        // A failed read is only logged. Nothing is closed, and the rows stay open for the next
        // start to try again.
        qWarning().noquote() << QStringLiteral("[WARN] unfinished runs could not be read: %1").arg(error);
        return 0;
    }

    // All three maps are keyed by pid. std::map makes the runs get logged in ascending pid order.
    std::map<qint64, int> closedRows;
    std::map<qint64, QString> names;
    std::map<qint64, QStringList> databases;
    for (const BackupRecordView &row : qAsConst(open)) {
        // Stage 60 is also where an interrupted compression ends; such a row carries its cause.
        if (isInterruptionMessage(row.uploadMessage))
            continue;
        InterruptedStage closed;
        // interruptedStage returns false for stages outside its table; such a row is left exactly
        // as it was.
        if (!interruptedStage(row.dbStage, row.compress != 0, interruptedCause(), closed))
            continue;
        // A row whose update fails is not counted, so a run whose every update fails gets no log
        // entry.
        if (!store->updateEntityStage(row.id, closed.stage, closed.message)) {
            qWarning().noquote() << QStringLiteral(
                "[ERROR] record store: row %1 of schedule %2 (database %3) not "
                "closed as interrupted: %4")
                                        .arg(QString::number(row.id), row.name, row.dbName,
                                            ScheduleRecord::lastFailure());
            continue;
        }
        // Example: run 12 with its rows for databases a and b closed gives closedRows[12] = 2 and
        // the list "a,b".
        ++closedRows[row.pid];
        names[row.pid] = row.name;
        databases[row.pid].append(row.dbName);
    }
    for (const auto &run : closedRows) {
        const QString list = databases[run.first].join(QLatin1Char(','));
        // One Info entry per run goes into the record store's log, and a matching warning goes to
        // the process output.
        store->appendLog(int(LogLevel::Info),
            QStringLiteral("执行任务名 %1 因服务中断未完成，%2 个数据库文件记为失败，数据库 %3")
                .arg(names[run.first])
                .arg(run.second)
                .arg(list));
        qWarning().noquote() << QStringLiteral(
            "[WARN] run %1 of schedule %2 was interrupted with the service: %3 "
            "file row(s) closed as failed (databases %4)")
                                    .arg(run.first)
                                    .arg(names[run.first])
                                    .arg(run.second)
                                    .arg(list);
    }
    return int(closedRows.size());
}
