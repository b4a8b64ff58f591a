/*
 * Creates the record store's schema: a table of backup runs, a table of per-database entities that
 * point at their run through "pid", a log table, their indexes, and a view that joins each entity
 * to its run. initTables splits the script at every ';', flattens line breaks and passes each
 * statement to execSQLite3 in script order. The view comes last, so both tables it reads from
 * exist before it is created. The first statement that fails is logged under the object it
 * creates, as schemaObjectName names it, and the call ends there.
 */
#include "schedulerecord.h"

#include <QDebug>
#include <QStringList>

namespace {

// Run at every start; "if not exists" leaves existing objects as they are. Besides the
// single-column indexes, the log has one on (level, timestamp), the shape of the client's
// log filter, so that a level and a start time narrow the rows before the text is matched.
const char schemaScript[] = R"sql(
create table if not exists my_backup_record (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "type" INTEGER not null,
    "name" nvarchar(64) not null default (''),
    "params" nvarchar(512) not null default (''),
    "trigger" INTEGER not null default (1),
    "compress" INTEGER not null default (0),
    "dbCounter" INTEGER not null,
    "dbSuccessed" INTEGER not null,
    "dbFailed" INTEGER not null,
    "scheduleId" nvarchar(64) not null default (''),
    "scheduleRemark" nvarchar(128) not null default (''),
    "createdTime" INTEGER not null,
    "updatedTime" INTEGER not null
);
create index if not exists idx_name on my_backup_record ("name");
create index if not exists idx_createdTime on my_backup_record ("createdTime");
create table if not exists my_backup_record_entity (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "pid" bigint not null,
    "dbName" nvarchar(64) not null default (''),
    "dbIndex" INTEGER not null,
    "dbFileSize" bigint not null,
    "dbFilePath" nvarchar(512) not null default (''),
    "db7zFileSize" bigint not null default (0),
    "db7zFilePath" nvarchar(512) not null default (''),
    "dbFileHashType" INTEGER not null,
    "dbFileHashValue" nvarchar(256) not null default (''),
    "dbFileHashType2" INTEGER not null,
    "dbFileHashValue2" nvarchar(256) not null default (''),
    "dbStage" INTEGER not null,
    "uploadTries" INTEGER not null,
    "uploadUrl" nvarchar(512) not null default (''),
    "uploadStatus" INTEGER not null,
    "uploadMessage" nvarchar(512) not null default (''),
    "createdTime" INTEGER not null,
    "updatedTime" INTEGER not null
);
create index if not exists pid on my_backup_record_entity ("pid");
create index if not exists idx_dbname on my_backup_record_entity ("dbName");
create index if not exists idx_uploadStatus on my_backup_record_entity ("uploadStatus");
create index if not exists idx_entity_createdTime on my_backup_record_entity ("createdTime");
create table if not exists my_backup_log (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "level" INTEGER not null,
    "timestamp" INTEGER not null,
    "text" nvarchar(512) not null default (''),
    "error" nvarchar(256) not null default ('')
);
create index if not exists idx_level on my_backup_log ("level");
create index if not exists idx_timestamp on my_backup_log ("timestamp");
create index if not exists idx_level_timestamp on my_backup_log ("level", "timestamp");
create view if not exists my_backup_record_view as
    select t2."id" as "id", t1."id" as "pid", t1."name" as "name",
        t1."trigger" as "trigger", t1."compress" as "compress",
        t1."dbCounter" as "dbCounter", t1."scheduleRemark" as "scheduleRemark",
        t1."createdTime" as "backupTime",
        t2."dbName" as "dbName", t2."dbIndex" as "dbIndex", t2."dbFileSize" as "dbFileSize",
        t2."dbFilePath" as "dbFilePath", t2."db7zFileSize" as "db7zFileSize",
        t2."db7zFilePath" as "db7zFilePath", t2."dbFileHashType" as "dbFileHashType",
        t2."dbFileHashValue" as "dbFileHashValue", t2."dbFileHashType2" as "dbFileHashType2",
        t2."dbFileHashValue2" as "dbFileHashValue2", t2."dbStage" as "dbStage",
        t2."uploadTries" as "uploadTries", t2."uploadUrl" as "uploadUrl",
        t2."uploadStatus" as "uploadStatus", t2."uploadMessage" as "uploadMessage",
        t2."createdTime" as "createdTime", t2."updatedTime" as "updatedTime"
    from my_backup_record as t1 inner join my_backup_record_entity as t2 on t1."id" = t2."pid";
)sql";

} // namespace

// A failure names the object, not the whole statement.
QString ScheduleRecord::schemaObjectName(const QString &statement)
{
    // Builds the name from the first two words left after the create keywords are removed. For
    // "create index if not exists idx_name on my_backup_record (...)" the words become "index",
    // "idx_name", "on", ..., so the result is "index idx_name". For a table statement it is "table
    // my_backup_record".
    QStringList words = statement.simplified().split(QLatin1Char(' '));
    words.removeAll(QStringLiteral("create"));
    words.removeAll(QStringLiteral("if"));
    words.removeAll(QStringLiteral("not"));
    words.removeAll(QStringLiteral("exists"));
    return words.mid(0, 2).join(QLatin1Char(' '));
}

// Returns nothing, so a caller cannot tell whether the schema is complete; a failure shows only in
// the debug log.
void ScheduleRecord::initTables()
{
    // Splitting on ';' works only while no statement in the script holds a ';' inside a literal or
    // a column default.
    const QStringList pieces = QString::fromUtf8(schemaScript).split(QLatin1Char(';'));
    for (const QString &piece : pieces) {
        QString statement = piece.trimmed();
        statement.replace(QLatin1Char('\r'), QLatin1Char(' '));
        statement.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Skips the whitespace that follows the last ';', which trims to an empty piece, along
        // with any other piece too short to be a statement.
        if (statement.size() <= 3)
            continue;
        QString errorText;
        if (!execSQLite3(statement, errorText)) {
            qDebug().noquote() << QStringLiteral("init table failed! ")
                    + schemaObjectName(statement) + QStringLiteral(",error: ") + errorText;
            // Stops at the first failure, so objects later in the script are not attempted in this
            // call. Because every statement is "if not exists", the next call runs the whole
            // script again and resumes where this one stopped.
            return;
        }
    }
}
