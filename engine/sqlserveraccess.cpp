// ScheduleManager's SQL Server access: opening an ODBC connection (initOdbcConnection, which
// names its socket) and listing the user databases.

#include "connectionsocket.h"
#include "odbcconnectionstring.h"
#include "odbcstatement.h"
#include "randomtext.h"
#include "schedulemanager.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const char *const masterDatabase = "master";
const char *const userDatabasesQuery
    = "select name from sys.databases where database_id > 4 and name not in ('master', 'model', "
      "'msdb', "
      "'tempdb', 'ReportServer', 'ReportServerTempDB') order by name ";

} // namespace

bool initOdbcConnection(
    QSqlDatabase &db, const std::optional<MsSqlSetting> &setting, QString &message,
    connectionSocket::Socket *socket)
{
    if (socket)
        *socket = connectionSocket::Socket();
    if (!QSqlDatabase::drivers().contains(QStringLiteral("QODBC"))) {
        message = QStringLiteral("未正常加载QODBC驱动!");
        return false;
    }
    if (!setting) {
        message = QStringLiteral("数据库配置未设置!");
        return false;
    }
    // Settings stored before such values were refused: the driver would end the value early
    // and read the rest as attributes.
    if (!isWritableOdbcValue(setting->instance)) {
        message = QStringLiteral("无效的MSSQL实例名");
        return false;
    }
    if (setting->authType == 2
        && (!isWritableOdbcValue(setting->authUser) || !isWritableOdbcValue(setting->authPassword))) {
        message = QStringLiteral("MSSQL账号或口令不能包含“};”");
        return false;
    }
    const QString instancePart = setting->instance == QLatin1String(".")
        ? QString()
        : QStringLiteral("\\%1").arg(setting->instance);
    const QString database = QString::fromLatin1(masterDatabase);
    QString connection = setting->authType == 2
        ? odbcConnectionStringSqlAuth(
            instancePart, database, setting->port, setting->authUser, setting->authPassword)
        : odbcConnectionStringWindowsAuth(instancePart, database, setting->port);
    // With no version named, FreeTDS tries the next older protocol after a login time-out and
    // waits without a time-out on that second attempt. 7.4 is what every SQL Server since 2012
    // speaks, and older ones answer it with their own.
    connection += QStringLiteral(";TDS_Version=7.4");
    db.setDatabaseName(connection);
    // Without them a server that accepts and never answers holds the thread for good. The
    // connection time-out is FreeTDS's default for every statement on the connection, also the
    // ones Qt's driver runs while it opens it.
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                             .arg(sqlServerTimeouts::loginSeconds)
                             .arg(sqlServerTimeouts::querySeconds));
    if (!db.isValid()) {
        message = QStringLiteral("数据库db对象无效!");
        return false;
    }
    bool opened = false;
    {
        // The driver opens its socket on this thread and does not say which it is.
        const connectionSocket::OpenWatch watch(setting->port > 0 ? setting->port : 0);
        opened = db.open();
        if (opened && socket)
            *socket = watch.socket();
    }
    if (!opened) {
        const QString errorText = db.lastError().text();
        qDebug().noquote() << QStringLiteral("[ERROR] init failed, %1").arg(errorText);
        message = QStringLiteral("数据库连接失败!");
        if (!errorText.isEmpty())
            message += QStringLiteral("\r\n") + errorText;
        return false;
    }
    return true;
}

bool ScheduleManager::selectUserDatabases(QSqlDatabase &db, QStringList &names, QString &message)
{
    if (!db.isValid()) {
        message = QStringLiteral("数据库db初始化失败!");
        return false;
    }
    if (!db.isOpen()) {
        message = QStringLiteral("数据库链接失败!");
        return false;
    }
    // Forward only: otherwise the driver opens a server cursor and fetches row by row. All rows
    // are read, not only a first block.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QString error;
    if (!prepareWithTimeout(query, QString::fromLatin1(userDatabasesQuery),
            sqlServerTimeouts::querySeconds, error)
        || !query.exec()) {
        message = QStringLiteral("数据库执行失败!");
        query.clear();
        db.close();
        return false;
    }
    while (query.next())
        names.append(query.value(0).toString());
    query.clear();
    return true;
}

bool ScheduleManager::queryDatabaseNames(
    const std::optional<MsSqlSetting> &setting, QStringList &names, QString &message)
{
    const QString connectionName = randomLetters(16);
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC3"), connectionName);
        if (!db.isValid()) {
            message = QStringLiteral("数据库db对象无效");
        } else if (initOdbcConnection(db, setting, message)) {
            done = selectUserDatabases(db, names, message);
        }
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return done;
}

bool ScheduleManager::listDatabases(QStringList &names, QString &message) const
{
    return queryDatabaseNames(msSqlSettingCopy(), names, message);
}
