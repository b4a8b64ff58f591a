/*
 * Holds the store's singleton and its statement runners. Each runner opens a StoreConnection of
 * its own on the calling thread for one call and hands the statement and values to execOnDatabase.
 * On failure it leaves SQLite's or Qt's reason in a thread-local text, which lastFailure returns
 * to that same thread. setDatabasePath must come first, because every runner opens the path it
 * stores.
 */
#include "schedulerecord.h"

#include "storeconnection.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <mutex>

ScheduleRecord *ScheduleRecord::instance()
{
    static std::once_flag once;
    static ScheduleRecord *record = nullptr;
    // call_once lets the first caller build the instance while any concurrent first callers wait,
    // so only one instance is ever created.
    std::call_once(once, [] { record = createInstance(); });
    return record;
}

namespace {

// Each thread sees only the failure that its own last operation recorded, and no locking is
// needed.
thread_local QString failureOfThisThread;

} // namespace

void setStoreFailure(const QString &cause)
{
    failureOfThisThread = cause;
}

QString ScheduleRecord::lastFailure()
{
    return failureOfThisThread;
}

bool ScheduleRecord::checkReadable(QString &cause)
{
    StoreConnection connection(dbPath, StoreConnection::Access::Read);
    if (!connection.isOpen()) {
        cause = connection.database().lastError().text();
        return false;
    }
    QSqlQuery query(connection.database());
    // The first problem only: enough to name the file as damaged.
    if (!query.exec(QStringLiteral("pragma quick_check(1)"))) {
        cause = query.lastError().text();
        return false;
    }
    const QString verdict = query.next() ? query.value(0).toString() : QString();
    // A healthy file answers with one row holding "ok"; any other answer is the text of the
    // problem found.
    if (verdict != QLatin1String("ok")) {
        // A check that returns no row still fails, and it gets a fixed cause so the caller never
        // shows an empty reason.
        cause = verdict.isEmpty() ? QStringLiteral("no answer to its check") : verdict;
        return false;
    }
    return true;
}

ScheduleRecord *ScheduleRecord::createInstance()
{
    StoreConnection::checkDrivers();
    // Lives until the process ends; other singletons may still log through it at exit.
    return new ScheduleRecord;
}

void ScheduleRecord::setDatabasePath(const QString &path)
{
    dbPath = path;
    // The schema is created on the calling thread, after the path is stored, because initTables
    // opens that path.
    initTables();
}

bool ScheduleRecord::execOnDatabase(QSqlDatabase &connection, const QString &statement,
    const QVariantList &values, bool wantLastId, qint64 &lastId, QString &errorText,
    QString *detail)
{
    // Validity and openness are checked separately, so each failure gets its own fixed text; no
    // statement runs in either case.
    if (!connection.isValid()) {
        errorText = QStringLiteral("数据库db初始化失败!");
        return false;
    }
    if (!connection.isOpen()) {
        errorText = QStringLiteral("数据库链接失败!");
        return false;
    }
    {
        QSqlQuery query(connection);
        bool ok = query.prepare(statement);
        if (ok) {
            StoreConnection::bindValues(query, values);
            ok = query.exec();
        }
        if (!ok) {
            errorText = QStringLiteral("数据库执行失败!");
            if (detail)
                *detail = query.lastError().text();
            // The query is released before the connection is closed, so no prepared statement is
            // left on it.
            query = QSqlQuery();
            connection.close();
            return false;
        }
    }
    if (wantLastId) {
        // Read on the inserting connection, so concurrent inserts each see their own row.
        QSqlQuery query(connection);
        if (!query.exec(QStringLiteral("SELECT last_insert_rowid() as id;"))) {
            errorText = QStringLiteral("数据库执行失败!");
            if (detail)
                *detail = query.lastError().text();
            query = QSqlQuery();
            connection.close();
            return false;
        }
        qint64 id = 0;
        int rows = 0;
        // All rows are drained, and the id is taken only when exactly one row came back; otherwise
        // lastId keeps the caller's value.
        while (query.next()) {
            if (++rows == 1)
                id = query.value(QStringLiteral("id")).toLongLong();
        }
        if (rows == 1)
            lastId = id;
    }
    return true;
}

bool ScheduleRecord::execSQLite3(const QString &statement, QString &errorText)
{
    StoreConnection connection(dbPath, StoreConnection::Access::Write);
    if (!connection.isOpen()) {
        // The schema runner alone hands on SQLite's reason: it is what a broken store
        // folder looks like at start-up.
        errorText = connection.database().lastError().text();
        return false;
    }
    qint64 unused = 0;
    QString detail;
    if (!execOnDatabase(connection.database(), statement, {}, false, unused, errorText, &detail))
        qDebug().noquote() << QStringLiteral("execSQLite3 failed! ") + errorText
                + QStringLiteral(" (%1: %2)").arg(schemaObjectName(statement), detail);
    return true;
}

bool ScheduleRecord::execSql(
    const QString &statement, const QVariantList &values, QString &errorText)
{
    StoreConnection::checkDrivers();
    StoreConnection connection(dbPath, StoreConnection::Access::Write);
    if (!connection.isOpen()) {
        // A failure to open sets only the thread's failure; errorText is left as the caller passed
        // it.
        setStoreFailure(connection.database().lastError().text());
        return false;
    }
    qint64 unused = 0;
    QString detail;
    if (execOnDatabase(connection.database(), statement, values, false, unused, errorText, &detail))
        return true;
    // The thread's failure gets SQLite's own text when there is one, else the fixed error text.
    setStoreFailure(detail.isEmpty() ? errorText : detail);
    return false;
}

bool ScheduleRecord::execSqlWithLastId(
    const QString &statement, const QVariantList &values, QString &errorText, qint64 &lastId)
{
    StoreConnection::checkDrivers();
    StoreConnection connection(dbPath, StoreConnection::Access::Write);
    if (!connection.isOpen()) {
        setStoreFailure(connection.database().lastError().text());
        return false;
    }
    QString detail;
    if (execOnDatabase(connection.database(), statement, values, true, lastId, errorText, &detail))
        return true;
    setStoreFailure(detail.isEmpty() ? errorText : detail);
    return false;
}

bool ScheduleRecord::selectCount(
    const QString &statement, const QVariantList &values, qint64 &count)
{
    StoreConnection::checkDrivers();
    StoreConnection connection(dbPath, StoreConnection::Access::Read);
    if (!connection.isOpen())
        return false;
    // No thread failure is recorded here, so callers learn only that the count failed.
    return connection.selectCount(statement, values, count);
}
