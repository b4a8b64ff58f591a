/*
 * Test helpers for the store suites. LogCapture replaces Qt's message handler with one that
 * appends each message's text to a mutex-guarded list, so a test can check exactly which lines the
 * code under test logged. DirectConnection opens a named SQLite connection of its own to the same
 * file, so a test can seed rows, drop tables or read results without going through the store. The
 * handler finds the active capture through one static pointer, so captures should not overlap.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

// Collects the debug output of the code under test, from any thread.
class LogCapture
{
public:
    LogCapture()
    {
        // The pointer is set before the handler is installed, so a message from another thread in
        // between already finds a capture.
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // Puts back whatever handler was installed before this capture, then clears the pointer so
        // late messages are dropped.
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    // Only the message text is kept; type and context are ignored. While no capture is set,
    // messages are discarded and not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (LogCapture *capture = current()) {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_lines.append(message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A connection of the test's own to look at the file behind the store's back.
class DirectConnection
{
public:
    explicit DirectConnection(const QString &path, const QString &name = QStringLiteral("direct"))
        : m_name(name)
    {
        // Connections are keyed by name, so two DirectConnections alive at once need different
        // names.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        // A failed open is not reported here; every later exec then returns false and column
        // returns an empty list.
        m_db.open();
    }
    ~DirectConnection()
    {
        m_db.close();
        // The handle is released before removeDatabase, because Qt removes a connection cleanly
        // only when no QSqlDatabase still refers to it.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    bool exec(const QString &statement)
    {
        QSqlQuery query(m_db);
        return query.exec(statement);
    }
    // The first column of every row.
    QVariantList column(const QString &statement)
    {
        QVariantList values;
        QSqlQuery query(m_db);
        // A failing statement gives an empty list, which looks the same as a query with no rows.
        if (!query.exec(statement))
            return values;
        while (query.next())
            values.append(query.value(0));
        return values;
    }
    QVariant scalar(const QString &statement)
    {
        const QVariantList values = column(statement);
        // Without rows the result is an invalid QVariant, so toInt or toLongLong on it gives 0.
        return values.isEmpty() ? QVariant() : values.first();
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};
