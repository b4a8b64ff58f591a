// The local API's SQL Server op-codes doing real work: the database list and a manual backup
// run through the daemon, against the loopback TDS test server.

#include "backuprecordentity.h"
#include "daemonclient.h"
#include "framecode.h"
#include "freeport.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "tdsfixture.h"
#include "websocketdaemon.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Runs the count statement through ScheduleRecord with no bound values; count starts at -1 and
// stays there unless selectCount writes it, so a count that was never filled in cannot match any
// expected row count.
qint64 countRows(const QString &statement)
{
    qint64 count = -1;
    ScheduleRecord::instance()->selectCount(statement, {}, count);
    return count;
}

// Passes a TCP connection through to the test SQL Server until the client sends a BACKUP
// statement; from then on only the first bytes of the server's answer get through, as from a
// server that stalls in the middle of a backup.
class StallingProxy : public QObject
{
public:
    // Stores the target port before listening so that accept() can already use it. Port 0 lets the
    // system choose a free loopback port, which port() then reports.
    bool listen(quint16 target)
    {
        targetPort = target;
        connect(&server, &QTcpServer::newConnection, this, &StallingProxy::accept);
        return server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }
    // Set once an answer chunk arrives after BACKUP was seen, so the test can check that the proxy
    // really cut the traffic and did not just pass it all through.
    bool stalled = false;

private:
    // Drains every pending connection. The upstream socket is a child of the client socket, so the
    // deleteLater on the client's disconnect also removes upstream. Both lambdas capture the same
    // shared_ptr flags by value, which gives each connection its own state that both directions
    // share.
    void accept()
    {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            // Kept per connection, so a BACKUP sent on one connection does not cut the answers on
            // another.
            auto backupSeen = std::make_shared<bool>(false);
            auto passed = std::make_shared<qint64>(0);
            connect(client, &QTcpSocket::readyRead, client, [=] {
                const QByteArray data = client->readAll();
                // SQL batches travel as UTF-16LE.
                if (data.contains(QByteArray("B\0A\0C\0K\0U\0P\0", 12)))
                    *backupSeen = true;
                upstream->write(data);
            });
            connect(upstream, &QTcpSocket::readyRead, client, [=] {
                QByteArray data = upstream->readAll();
                if (*backupSeen) {
                    // A budget of 40 bytes across all chunks after BACKUP. For example, with
                    // passed 0 and a 100-byte chunk, 40 bytes go through and passed becomes 40;
                    // every later chunk becomes left(0) and sends nothing.
                    data = data.left(int(std::max<qint64>(0, 40 - *passed)));
                    *passed += data.size();
                    stalled = true;
                }
                client->write(data);
            });
            // Only the client side is watched for closing; upstream goes with it as its child.
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            // The upstream connect starts only after both forwarding lambdas are wired.
            upstream->connectToHost(QHostAddress::LocalHost, targetPort);
        }
    }

    QTcpServer server;
    quint16 targetPort = 0;
};

} // namespace

// All cases share one daemon, one client and one TDS fixture set up in initTestCase, so their
// settings and schedules carry over from case to case.
class TestDaemonSqlServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void databaseListNamesTheUserDatabases();
    void executeNowRunsTheBackup();
    void silentServerFailsTheDatabaseListAfterTheLogin();
    void backupStalledMidwayFailsItsDatabaseAndTheRunEnds();

private:
    QTemporaryDir systemRoot;
    QTemporaryDir backups;
    // System databases plus two user databases; the database list case expects only the two user
    // names back.
    TdsFixture server { TdsFixture::systemDatabases() << TdsDatabase { QStringLiteral("sales"),
                            5 } << TdsDatabase { QStringLiteral("每日库"), 6 } };
    // Held in unique_ptr so that cleanupTestCase can decide when and in what order each is torn
    // down.
    std::unique_ptr<WebSocketDaemon> daemon;
    std::unique_ptr<DaemonClient> client;
};

void TestDaemonSqlServer::initTestCase()
{
    QVERIFY(systemRoot.isValid());
    // Set before ScheduleManager and the daemon are first created, so the daemon's system root is
    // the temporary directory.
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(ScheduleManager::instance());
    daemon = std::make_unique<WebSocketDaemon>(freePort());
    QVERIFY(daemon->isListening());
    client = std::make_unique<DaemonClient>();
    QVERIFY(client->open(quint16(daemon->listenPort())));
    // Points the daemon at the fixture's port and credentials, with backups written to the
    // temporary directory.
    const QJsonObject sql { { "instance", "." }, { "port", server.port() }, { "authType", 2 },
        { "authUser", server.user() }, { "authPassword", server.password() },
        { "localPath", backups.path() } };
    QCOMPARE(client->request(OperateCode::MsSqlSettingSet, sql).value("p").toObject().value("status").toInt(), 0);
}

void TestDaemonSqlServer::cleanupTestCase()
{
    // The client is closed first; then the test waits up to 30 s for the daemon's running
    // requests, such as the backups these cases start, to finish before the daemon is destroyed.
    client.reset();
    QTRY_COMPARE_WITH_TIMEOUT(daemon->runningRequestCount(), 0, 30000);
    daemon.reset();
}

void TestDaemonSqlServer::databaseListNamesTheUserDatabases()
{
    // Allows 60 s, longer than a plain request, because the daemon has to log in to the fixture
    // first.
    const QJsonObject answer = client->request(OperateCode::DatabaseList, QJsonObject(), 60000);
    QCOMPARE(frameCode(answer), OperateCode::DatabaseList);
    const QJsonObject payload = answer.value("p").toObject();
    QCOMPARE(payload.value("status").toInt(), 0);
    QStringList names;
    for (const QJsonValue &name : payload.value("data").toArray())
        names << name.toString();
    // Sorted before the comparison because the reply's order is not relied on. QString compares
    // UTF-16 units, so "sales" (0x73…) comes before "每日库" (0x6BCF…).
    names.sort();
    QCOMPARE(names, (QStringList { "sales", "每日库" }));
}

void TestDaemonSqlServer::executeNowRunsTheBackup()
{
    const QJsonObject item { { "type", 1 }, { "name", "manual" }, { "params", "sales" },
        { "cronExpress", "0 30 2 * * ?" }, { "runStatus", 0 }, { "compress", 0 },
        { "hashType", "md5" } };
    const QJsonObject added = client->request(OperateCode::ScheduleAdd, item).value("p").toObject();
    QCOMPARE(added.value("status").toInt(), 0);
    const QString id = added.value("data").toObject().value("uniqueId").toString();
    // The answer comes back before the backup ends, so it only confirms that the run was started.
    const QJsonObject answer = client->request(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", id } });
    QCOMPARE(answer.value("p").toObject().value("data").toString(), QStringLiteral("ok!"));
    // The run goes on after the answer and leaves its record.
    QTRY_VERIFY_WITH_TIMEOUT(
        countRows("select count(*) as rows from my_backup_record_view where dbName = 'sales' "
                  "and name = 'manual' and dbStage <> 10")
            == 1,
        60000);
    // The fixture's statement log shows that the run really issued BACKUP DATABASE and did not
    // just write a record.
    QVERIFY(!server.statementsStartingWith("BACKUP DATABASE").isEmpty());
}

void TestDaemonSqlServer::silentServerFailsTheDatabaseListAfterTheLogin()
{
    // Accepts the connection (the kernel does) and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Keeps the working setting so it can be put back at the end; later cases share the same
    // ScheduleManager.
    MsSqlSetting setting = *ScheduleManager::instance()->msSqlSettingCopy();
    const MsSqlSetting working = setting;
    setting.port = silent.serverPort();
    QString message;
    QVERIFY(ScheduleManager::instance()->setMsSqlSetting(setting, message));
    QElapsedTimer timer;
    timer.start();
    // Allows 120 s so that the daemon's own timeout, not the client's, ends the request; the
    // elapsed time is logged.
    const QJsonObject payload = client->request(OperateCode::DatabaseList, QJsonObject(), 120000).value("p").toObject();
    qInfo("database list against a silent server failed after %lld ms", timer.elapsed());
    QCOMPARE(payload.value("status").toInt(), 100);
    QVERIFY2(payload.value("errMsg").toString().startsWith(QStringLiteral("数据库连接失败!")),
        qPrintable(payload.value("errMsg").toString()));
    // A pending connection shows that the daemon did connect and then failed for lack of an
    // answer, not because it could not reach the port.
    QVERIFY(silent.hasPendingConnections());
    QVERIFY(ScheduleManager::instance()->setMsSqlSetting(working, message));
}

void TestDaemonSqlServer::backupStalledMidwayFailsItsDatabaseAndTheRunEnds()
{
    StallingProxy proxy;
    QVERIFY(proxy.listen(quint16(server.port())));
    MsSqlSetting setting = *ScheduleManager::instance()->msSqlSettingCopy();
    const MsSqlSetting working = setting;
    setting.port = proxy.port();
    QString message;
    QVERIFY(ScheduleManager::instance()->setMsSqlSetting(setting, message));
    // Set before the run starts so that the run's stall limit is 3 s, the bound the log line below
    // reports.
    qputenv("CORVANE_BACKUP_STALL_SECONDS", "3");

    const QJsonObject item { { "type", 1 }, { "name", "stalled" }, { "params", "sales" },
        { "cronExpress", "0 30 2 * * ?" }, { "runStatus", 0 }, { "compress", 0 } };
    const QJsonObject added = client->request(OperateCode::ScheduleAdd, item).value("p").toObject();
    const QString id = added.value("data").toObject().value("uniqueId").toString();
    QVERIFY(!id.isEmpty());
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client->request(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", id } })
                 .value("p")
                 .toObject()
                 .value("data")
                 .toString(),
        QStringLiteral("ok!"));
    // Matches a stage 20 record of the sales database whose message starts with the failure text.
    const QString entity = QStringLiteral(
        "select count(*) as rows from my_backup_record_view where name = 'stalled' and "
        "dbName = 'sales' and dbStage = 20 and uploadMessage like '备份失败!%'");
    QTRY_VERIFY_WITH_TIMEOUT(countRows(entity) == 1, 120000);
    qInfo("run with a stalled BACKUP ended after %lld ms (bound 3 s)", timer.elapsed());
    // Checks that the failure came from the cut-off answer and not from something else.
    QVERIFY(proxy.stalled);
    QList<BackupRecordEntity> rows;
    QString error;
    // Joins each entity to its run record through pid so that only the entities of the "stalled"
    // schedule are read.
    ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
        QStringLiteral("select e.* from my_backup_record_entity e join my_backup_record r on "
                       "r.id = e.pid where r.name = 'stalled'"),
        {}, rows, error);
    QCOMPARE(rows.size(), 1);
    // The driver's reason follows the failure text.
    QVERIFY2(rows.first().uploadMessage.startsWith(QStringLiteral("备份失败!\r\n"))
            && rows.first().uploadMessage.contains(QLatin1String("Timeout expired")),
        qPrintable(rows.first().uploadMessage));
    // Line breaks are replaced so the logged message stays on one line.
    qInfo("stage 20 message: %s", rows.first().uploadMessage.toUtf8().replace("\r\n", " | ").constData());
    // The run record itself is flagged as failed, besides its database entity.
    QCOMPARE(countRows("select count(*) as rows from my_backup_record where name = 'stalled' and "
                       "dbFailed = 1"),
        qint64(1));

    // The stall limit and the real port are restored so that later runs use the fixture directly.
    qunsetenv("CORVANE_BACKUP_STALL_SECONDS");
    QVERIFY(ScheduleManager::instance()->setMsSqlSetting(working, message));
}

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestDaemonSqlServer)
#include "tst_daemon_sqlserver.moc"
