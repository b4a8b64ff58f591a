/*
 * Names the table and the view that paged queries read, each with the columns that may appear in a
 * filter or an order. Each accessor returns a function-local static that is built once, on first
 * use, so every caller shares the same object. A name not in these lists is not a column of that
 * relation.
 */
#pragma once

#include <QString>
#include <QStringList>

// The relations that page requests may query, with the columns a filter or an order may
// name, spelled as the schema spells them.
namespace StoreRelations {

inline const QString &logTable()
{
    static const QString name = QStringLiteral("my_backup_log");
    return name;
}

inline const QStringList &logColumns()
{
    static const QStringList columns = { QStringLiteral("id"), QStringLiteral("level"),
        QStringLiteral("timestamp"), QStringLiteral("text"), QStringLiteral("error") };
    return columns;
}

inline const QString &recordView()
{
    static const QString name = QStringLiteral("my_backup_record_view");
    return name;
}

// Lists the view's aliases, not the base tables' names. "pid" is the run's id, "backupTime" is the
// run's "createdTime", and "createdTime" and "updatedTime" are the entity's own.
inline const QStringList &recordViewColumns()
{
    static const QStringList columns = { QStringLiteral("id"), QStringLiteral("pid"),
        QStringLiteral("name"), QStringLiteral("trigger"), QStringLiteral("compress"),
        QStringLiteral("dbCounter"), QStringLiteral("scheduleRemark"), QStringLiteral("backupTime"),
        QStringLiteral("dbName"), QStringLiteral("dbIndex"), QStringLiteral("dbFileSize"),
        QStringLiteral("dbFilePath"), QStringLiteral("db7zFileSize"),
        QStringLiteral("db7zFilePath"), QStringLiteral("dbFileHashType"),
        QStringLiteral("dbFileHashValue"), QStringLiteral("dbFileHashType2"),
        QStringLiteral("dbFileHashValue2"), QStringLiteral("dbStage"),
        QStringLiteral("uploadTries"), QStringLiteral("uploadUrl"), QStringLiteral("uploadStatus"),
        QStringLiteral("uploadMessage"), QStringLiteral("createdTime"),
        QStringLiteral("updatedTime") };
    return columns;
}

} // namespace StoreRelations
