#include "storeconnection.h"

#include "randomtext.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

constexpr int closeForExitWaitMs = 5000;

// Never destroyed: threads may still wait on it while the process exits (closeForExit).
QReadWriteLock &storeLock()
{
    static QReadWriteLock *lock = new QReadWriteLock;
    return *lock;
}

} // namespace

StoreConnection::StoreConnection(const QString &path, Access access)
{
    if (access == Access::Write)
        storeLock().lockForWrite();
    else
        storeLock().lockForRead();
    {
        // Adding under a name that is in use would silently replace that live connection,
        // and the random names come from a small seed space; so drawing, checking and adding
        // happen as one step, and a name already taken is drawn again.
        static QMutex namesMutex;
        QMutexLocker locker(&namesMutex);
        do {
            m_name = randomLetters(16);
        } while (QSqlDatabase::contains(m_name));
        m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    }
    m_database.setDatabaseName(path);
    m_opened = m_database.open();
}

void StoreConnection::closeForExit()
{
    // Bounded: an operation that does not end must not keep the process from ending.
    if (!storeLock().tryLockForWrite(closeForExitWaitMs))
        qWarning() << "record store still in use when the process ends";
}

StoreConnection::~StoreConnection()
{
    if (m_database.isOpen())
        m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    storeLock().unlock();
}

void StoreConnection::checkDrivers()
{
    const QStringList drivers = QSqlDatabase::drivers();
    if (!drivers.contains(QStringLiteral("QODBC")))
        qDebug().noquote() << QStringLiteral("未正常加载QODBC驱动!");
    if (!drivers.contains(QStringLiteral("QSQLITE")))
        qDebug().noquote() << QStringLiteral("未正常加载QSQLITE驱动!");
}

void StoreConnection::bindValues(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values) {
        if (value.userType() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QString(QLatin1String("")));
        else
            query.addBindValue(value);
    }
}

bool StoreConnection::selectCount(
    const QString &statement, const QVariantList &values, qint64 &count, QString *errorText)
{
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    if (ok) {
        bindValues(query, values);
        ok = query.exec();
    }
    if (!ok) {
        if (errorText)
            *errorText = query.lastError().text();
        return false;
    }
    qint64 rows = 0;
    qint64 value = 0;
    while (query.next()) {
        if (++rows == 1)
            value = query.value(QStringLiteral("rows")).toLongLong();
    }
    if (rows != 1)
        return false;
    count = value;
    return true;
}
