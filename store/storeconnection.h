#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class QSqlQuery;

// One short-lived "QSQLITE" connection to the record store file, owned by the operation
// that opened it and used only on the thread that created it. The destructor removes the
// connection from Qt's table; every query on it must be gone by then.
//
// SQLite's busy handler polls with growing sleeps, so a handful of threads of this process
// writing back to back can starve one of them past the busy timeout and lose its write. The
// store's own connections therefore take a process-wide read-write lock for their lifetime:
// readers share it, a writer has it alone. The busy timeout still covers other processes.
class StoreConnection
{
public:
    enum class Access
    {
        Read,
        Write
    };

    // Adds a connection under a fresh random name and opens path. Not to be nested on one
    // thread: the lock is not recursive.
    StoreConnection(const QString &path, Access access);
    ~StoreConnection();
    StoreConnection(const StoreConnection &) = delete;
    StoreConnection &operator=(const StoreConnection &) = delete;

    bool isOpen() const { return m_opened; }
    QSqlDatabase &database() { return m_database; }
    const QString &name() const { return m_name; }

    // Runs a query that must yield exactly one row with a column "rows" and reads it as a
    // 64-bit count; count is left alone on failure.
    bool selectCount(const QString &statement, const QVariantList &values, qint64 &count,
        QString *errorText = nullptr);

    // Binds values to the query's placeholders in order. A null QString would bind as SQL
    // NULL, which the schema's "not null" text columns refuse: it is bound as the empty text.
    static void bindValues(QSqlQuery &query, const QVariantList &values);

    // Logs each of the two drivers the programs rely on when Qt cannot load it.
    static void checkDrivers();

    // Waits until the connections open now are closed and lets no new one open, so that a
    // process ending while runs still write leaves the file without a half-done transaction.
    // Operations started later wait until the process ends. Waits at most a few seconds.
    static void closeForExit();

private:
    QString m_name;
    QSqlDatabase m_database;
    bool m_opened = false;
};

// Keeps the cause of the calling thread's failed store operation for ScheduleRecord::lastFailure.
void setStoreFailure(const QString &cause);
