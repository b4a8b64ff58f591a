// ScheduleManager's SQL Server access: opening an ODBC connection (initOdbcConnection, over a
// connection of its SqlServerLink) and listing the user databases.

#include "odbcconnectionstring.h"
#include "odbcstatement.h"
#include "randomtext.h"
#include "schedulemanager.h"
#include "sqlserverlink.h"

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

bool initOdbcConnection(QSqlDatabase &db, const std::optional<MsSqlSetting> &setting,
    QString &message, SqlServerLink &link)
{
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
    // Stored before a port was required: the driver would ask the network which port an
    // instance has, or take 1433, and nothing could be checked.
    if (setting->port <= 0 || setting->port > 65535) {
        message = QStringLiteral("无效的MSSQL端口");
        return false;
    }
    if (!db.isValid()) {
        message = QStringLiteral("数据库db对象无效!");
        return false;
    }
    // The login goes only over the link's checked connection; the driver reaches it here.
    QString why;
    if (!link.open(setting->port, sqlServerTimeouts::loginSeconds, why)) {
        qDebug().noquote() << QStringLiteral("[ERROR] init failed, %1").arg(why);
        message = QStringLiteral("数据库连接失败!\r\n") + why;
        return false;
    }
    const QString instancePart = setting->instance == QLatin1String(".")
        ? QString()
        : QStringLiteral("\\%1").arg(setting->instance);
    const QString database = QString::fromLatin1(masterDatabase);
    const QString host = QStringLiteral("127.0.0.1");
    const int port = link.driverPort();
    QString connection = setting->authType == 2
        ? odbcConnectionStringSqlAuth(
            host, instancePart, database, port, setting->authUser, setting->authPassword)
        : odbcConnectionStringWindowsAuth(host, instancePart, database, port);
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
    const bool opened = db.open();
    // Should the driver have reached anything but the link, the connection is not used.
    const bool relayed = link.driverOpened();
    if (opened && !relayed) {
        db.close();
        message = QStringLiteral("数据库连接失败!");
        return false;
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
    // Outlives the connection it carries.
    SqlServerLink link;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC3"), connectionName);
        if (!db.isValid()) {
            message = QStringLiteral("数据库db对象无效");
        } else if (initOdbcConnection(db, setting, message, link)) {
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
