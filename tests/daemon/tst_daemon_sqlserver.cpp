// The local API's SQL Server op-codes doing real work: the database list and a manual backup
// run through the daemon, against the loopback TDS test server.

#include "daemonclient.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "tdsfixture.h"
#include "websocketdaemon.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

qint64 countRows(const QString &statement)
{
    qint64 count = -1;
    ScheduleRecord::instance()->selectCount(statement, {}, count);
    return count;
}

} // namespace

class TestDaemonSqlServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void databaseListNamesTheUserDatabases();
    void executeNowRunsTheBackup();

private:
    QTemporaryDir systemRoot;
    QTemporaryDir backups;
    TdsFixture server { TdsFixture::systemDatabases() << TdsDatabase { QStringLiteral("sales"),
                            5 } << TdsDatabase { QStringLiteral("每日库"), 6 } };
    std::unique_ptr<WebSocketDaemon> daemon;
    std::unique_ptr<DaemonClient> client;
};

void TestDaemonSqlServer::initTestCase()
{
    QVERIFY(systemRoot.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(ScheduleManager::instance());
    daemon = std::make_unique<WebSocketDaemon>(freePort());
    QVERIFY(daemon->isListening());
    client = std::make_unique<DaemonClient>();
    QVERIFY(client->open(quint16(daemon->listenPort())));
    const QJsonObject sql { { "instance", "." }, { "port", server.port() }, { "authType", 2 },
        { "authUser", server.user() }, { "authPassword", server.password() },
        { "localPath", backups.path() } };
    QCOMPARE(client->request(111, sql).value("p").toObject().value("status").toInt(), 0);
}

void TestDaemonSqlServer::cleanupTestCase()
{
    client.reset();
    QTRY_COMPARE_WITH_TIMEOUT(daemon->runningRequestCount(), 0, 30000);
    daemon.reset();
}

void TestDaemonSqlServer::databaseListNamesTheUserDatabases()
{
    const QJsonObject answer = client->request(112, QJsonObject(), 60000);
    QCOMPARE(answer.value("o").toInt(), 112);
    const QJsonObject payload = answer.value("p").toObject();
    QCOMPARE(payload.value("status").toInt(), 0);
    QStringList names;
    for (const QJsonValue &name : payload.value("data").toArray())
        names << name.toString();
    names.sort();
    QCOMPARE(names, (QStringList { "sales", "每日库" }));
}

void TestDaemonSqlServer::executeNowRunsTheBackup()
{
    const QJsonObject item { { "type", 1 }, { "name", "manual" }, { "params", "sales" },
        { "cronExpress", "0 30 2 * * ?" }, { "runStatus", 0 }, { "compress", 0 },
        { "hashType", "md5" } };
    const QJsonObject added = client->request(102, item).value("p").toObject();
    QCOMPARE(added.value("status").toInt(), 0);
    const QString id = added.value("data").toObject().value("uniqueId").toString();
    const QJsonObject answer = client->request(115, QJsonObject { { "uniqueId", id } });
    QCOMPARE(answer.value("p").toObject().value("data").toString(), QStringLiteral("ok!"));
    // The run goes on after the answer and leaves its record.
    QTRY_VERIFY_WITH_TIMEOUT(
        countRows("select count(*) as rows from my_backup_record_view where dbName = 'sales' "
                  "and name = 'manual'")
            == 1,
        60000);
    QVERIFY(!server.statementsStartingWith("BACKUP DATABASE").isEmpty());
}

QTEST_GUILESS_MAIN(TestDaemonSqlServer)
#include "tst_daemon_sqlserver.moc"
