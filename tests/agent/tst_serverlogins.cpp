// Where the running service sends its logins: the built corvane-agent in a temporary system
// root, its SQL Server and FTP logins tried against listeners of other local users (nobody, and
// daemon as a system account, through setpriv) beside the real servers or in place of one that
// is down. Runs with Debian's stock /etc/hosts (localhost on ::1 as well) in a mount namespace
// of its own, where a connection to localhost tries ::1 first.

#include "agentroot.h"
#include "daemonclient.h"
#include "freeport.h"
#include "ftpfixture.h"
#include "otheruser.h"
#include "stockhosts.h"
#include "tdsfixture.h"
#include "tdssetting.h"
#include "userserver.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;
// FTP attempts that cannot connect are tried four times, 14 s of pauses in all.
constexpr int kUploadWaitMs = 60000;
constexpr int kLists = 4;

QString refusal(const QString &what, const QString &where, const QString &user)
{
    const passwd *entry = ::getpwnam(user.toUtf8().constData());
    return QStringLiteral("%1 %2 is served by uid %3 (%4), not by root or a system account: the "
                          "login was not sent")
        .arg(what, where, QString::number(entry ? entry->pw_uid : 0), user);
}

} // namespace

class TestServerLogins : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sqlServerLoginGoesOnlyToRootOrASystemAccount_data();
    void sqlServerLoginGoesOnlyToRootOrASystemAccount();
    void ftpLoginGoesOnlyToRootOrASystemAccount_data();
    void ftpLoginGoesOnlyToRootOrASystemAccount();

private:
    bool setSqlPort(int port);
    // Runs a new stopped schedule of the one database once; its entity row when it ended.
    QJsonObject runOnce(const QString &name, const QStringList &finalStages);

    AgentRoot root;
    QTemporaryDir backups;
    TdsFixture sqlServer { TdsFixture::systemDatabases()
        << TdsDatabase { QStringLiteral("sales"), 5 } };
    FtpFixture ftp;
    std::unique_ptr<DaemonClient> client;
    int runs = 0;
};

void TestServerLogins::initTestCase()
{
    QVERIFY2(canRunAsOtherUsers(), "listeners of other users need root and setpriv");
    QVERIFY2(localhostIsIpv6First(), "run with cmake/run-with-stock-hosts");
    QVERIFY(root.isValid());
    QVERIFY(backups.isValid());
    qputenv("CORVANE_ADMIN_GROUP",
        QStringLiteral("corvane-test-%1").arg(QCoreApplication::applicationPid()).toUtf8());
    QString error;
    QVERIFY2(sqlServer.start(&error), qPrintable(error));
    QVERIFY2(ftp.start(&error), qPrintable(error));
    QCOMPARE(root.run({ QStringLiteral("-i") }).exitCode, 0);
    QCOMPARE(root.run({}).exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_RUNNING, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(root.storedPort() != 0, kWaitMs);
    client = std::make_unique<DaemonClient>();
    QTRY_VERIFY_WITH_TIMEOUT(client->open(quint16(root.storedPort())), kWaitMs);
    QVERIFY(setSqlPort(sqlServer.port()));
    const QJsonObject upload = ftp.uploadSetting(QStringLiteral("/in/"));
    QCOMPARE(client->ask(OperateCode::FtpSettingSet, upload)
                 .value("p")
                 .toObject()
                 .value("status")
                 .toInt(),
        0);
}

bool TestServerLogins::setSqlPort(int port)
{
    MsSqlSetting setting = tdsSqlSetting(sqlServer, backups.path());
    setting.port = port;
    const QJsonObject answer = client->ask(OperateCode::MsSqlSettingSet, setting.toJson());
    return answer.value("p").toObject().value("status").toInt() == 0;
}

QJsonObject TestServerLogins::runOnce(const QString &name, const QStringList &finalStages)
{
    const QJsonObject item { { "type", 1 }, { "name", name }, { "params", "sales" },
        { "cronExpress", "0 0 3 * * ?" }, { "runStatus", 0 }, { "compress", 0 },
        { "hashType", "" } };
    const QString id = client->ask(OperateCode::ScheduleAdd, item)
                           .value("p")
                           .toObject()
                           .value("data")
                           .toObject()
                           .value("uniqueId")
                           .toString();
    if (id.isEmpty())
        return {};
    client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", id } });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kUploadWaitMs) {
        const QJsonObject page { { "pageSize", 1000 }, { "pageNo", 1 }, { "orderType", 1 } };
        const QJsonArray rows = client->ask(OperateCode::RecordViewPage, page)
                                    .value("p")
                                    .toObject()
                                    .value("data")
                                    .toObject()
                                    .value("list")
                                    .toArray();
        for (const QJsonValue &row : rows) {
            const QJsonObject r = row.toObject();
            if (r.value("name").toString() == name
                && finalStages.contains(QString::number(r.value("dbStage").toInt())))
                return r;
        }
        QTest::qWait(200);
    }
    return {};
}

void TestServerLogins::sqlServerLoginGoesOnlyToRootOrASystemAccount_data()
{
    QTest::addColumn<QString>("user");
    // Where the user listens; "relay": passes the connections on to the real server, which
    // listens on 127.0.0.1 only; otherwise the real server is down and the user stands in.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("relay");
    // The user's listener never accepts and its queue is full: a connection to it waits until
    // its time-out. It listens beside the real server where relay is set.
    QTest::addColumn<bool>("neverAccepts");
    // The address the refusal names; empty: the login reaches a server.
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("userGetsTheLogins");
    QTest::newRow("nobody relays from ::1 beside the server")
        << "nobody"
        << "::1" << true << false << QString() << false;
    QTest::newRow("nobody on 127.0.0.1 while the server is down")
        << "nobody"
        << "127.0.0.1" << false << false << "127.0.0.1" << false;
    QTest::newRow("nobody on every address while the server is down")
        << "nobody"
        << "::" << false << false << "[::1]" << false;
    QTest::newRow("nobody on 127.0.0.2 beside the server")
        << "nobody"
        << "127.0.0.2" << true << false << QString() << false;
    QTest::newRow("daemon, a system account, relays from ::1")
        << "daemon"
        << "::1" << true << false << QString() << true;
    QTest::newRow("nobody on ::1 never accepts, its queue full, beside the server")
        << "nobody"
        << "::1" << true << true << QString() << false;
    QTest::newRow("nobody on ::1 never accepts, its queue full, while the server is down")
        << "nobody"
        << "::1" << false << true << "[::1]" << false;
}

// Every op 112 and every run that reaches a server logs in; the login, the SQL Server password
// in all but the clear, may only reach a server of root or of a system account.
void TestServerLogins::sqlServerLoginGoesOnlyToRootOrASystemAccount()
{
    QFETCH(QString, user);
    QFETCH(QString, address);
    QFETCH(bool, relay);
    QFETCH(bool, neverAccepts);
    QFETCH(QString, refused);
    QFETCH(bool, userGetsTheLogins);
    const int port = relay ? sqlServer.port() : freePort();
    QStringList args { address, QString::number(port) };
    if (neverAccepts)
        args << QStringLiteral("--full");
    else if (relay)
        args << QStringLiteral("--relay") << QStringLiteral("127.0.0.1:%1").arg(sqlServer.port());
    UserServer trap(user,
        neverAccepts ? QStringLiteral("neveraccepts.py") : QStringLiteral("loginsnoop.py"), args);
    QString error;
    QVERIFY2(trap.start(&error), qPrintable(error));
    QVERIFY(setSqlPort(port));

    int answered = 0;
    QStringList reasons;
    QElapsedTimer timer;
    qint64 slowest = 0;
    for (int i = 0; i < kLists; ++i) {
        timer.start();
        const QJsonObject payload
            = client->ask(OperateCode::DatabaseList, QJsonObject()).value("p").toObject();
        slowest = qMax(slowest, timer.elapsed());
        if (payload.value("status").toInt() == 0
            && payload.value("data").toArray().contains(QStringLiteral("sales")))
            ++answered;
        else
            reasons << payload.value("errMsg").toString();
    }
    const QJsonObject row = runOnce(QStringLiteral("logins %1").arg(++runs),
        { QStringLiteral("20"), QStringLiteral("110"), QStringLiteral("140"),
            QStringLiteral("150") });
    const int logins = trap.linesStartingWith(QStringLiteral("LOGIN "));
    qInfo().noquote() << QStringLiteral("%1 of %2 op 112 answered (the slowest in %3 ms), the run "
                                        "reached stage %4; %5 logins reached %6's listener")
                             .arg(answered)
                             .arg(kLists)
                             .arg(slowest)
                             .arg(row.value("dbStage").toInt())
                             .arg(logins)
                             .arg(user);
    QVERIFY(setSqlPort(sqlServer.port()));

    QCOMPARE(logins, userGetsTheLogins ? kLists + 1 : 0);
    if (refused.isEmpty()) {
        QCOMPARE(answered, kLists);
        QCOMPARE(row.value("dbStage").toInt(), 140);
        return;
    }
    const QString why = refusal(
        QStringLiteral("SQL Server"), QStringLiteral("%1:%2").arg(refused).arg(port), user);
    QCOMPARE(answered, 0);
    for (const QString &reason : qAsConst(reasons))
        QCOMPARE(reason, QStringLiteral("数据库连接失败!\r\n") + why);
    QCOMPARE(row.value("dbStage").toInt(), 20);
    QCOMPARE(row.value("uploadMessage").toString(),
        QStringLiteral("备份失败!\r\n数据库连接失败!\r\n") + why);
}

void TestServerLogins::ftpLoginGoesOnlyToRootOrASystemAccount_data()
{
    QTest::addColumn<QString>("user");
    // "down": the FTP server of the settings is not running and the user listens on its port
    // at 127.0.0.1; "beside": the user listens on ::1 at the real server's port and the
    // settings name localhost (which libcurl resolves itself, 127.0.0.1 first): a listener
    // beside the server has no say.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("nobody on the port of a server that is down") << "nobody"
                                                                 << "down" << false;
    QTest::newRow("nobody on ::1 beside the server, reached as localhost") << "nobody"
                                                                           << "beside" << true;
    QTest::newRow("daemon, a system account, on the port of a server that is down")
        << "daemon"
        << "down" << true;
}

// A backup goes to the FTP server with the login: one on this machine may be only root's or a
// system account's.
void TestServerLogins::ftpLoginGoesOnlyToRootOrASystemAccount()
{
    QFETCH(QString, user);
    QFETCH(QString, where);
    QFETCH(bool, uploaded);
    const passwd *entry = ::getpwnam(user.toUtf8().constData());
    QVERIFY(entry);
    QTemporaryDir home;
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), entry->pw_uid, entry->pw_gid) == 0);
    const QString log = home.filePath(QStringLiteral("commands.log"));
    const bool down = where == QLatin1String("down");
    const int port = down ? freePort() : ftp.port();
    QStringList args { QString::number(port), home.filePath(QStringLiteral("files")), ftp.user(),
        ftp.password(), QStringLiteral("--log"), log };
    if (!down)
        args << QStringLiteral("--ipv6");
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("files")));
    QVERIFY(::chown(QFile::encodeName(home.filePath(QStringLiteral("files"))).constData(),
                entry->pw_uid, entry->pw_gid)
        == 0);
    UserServer squatter(user, QStringLiteral("ftpserver.py"), args);
    QString error;
    QVERIFY2(squatter.start(&error), qPrintable(error));
    QJsonObject upload = ftp.uploadSetting(QStringLiteral("/in/"));
    upload.insert(QStringLiteral("port"), port);
    if (!down)
        upload.insert(QStringLiteral("address"), QStringLiteral("localhost"));
    QCOMPARE(client->ask(OperateCode::FtpSettingSet, upload)
                 .value("p")
                 .toObject()
                 .value("status")
                 .toInt(),
        0);

    const QJsonObject row = runOnce(QStringLiteral("upload %1").arg(++runs),
        { QStringLiteral("20"), QStringLiteral("110"), QStringLiteral("140"),
            QStringLiteral("150") });
    QFile commands(log);
    const QString received
        = commands.open(QIODevice::ReadOnly) ? QString::fromUtf8(commands.readAll()) : QString();
    qInfo().noquote() << QStringLiteral("the run reached stage %1 (%2); %3's server received: %4")
                             .arg(row.value("dbStage").toInt())
                             .arg(row.value("uploadMessage").toString(), user,
                                 received.isEmpty() ? QStringLiteral("nothing")
                                                    : QString(received).replace('\n', ' '));
    const QJsonObject back = ftp.uploadSetting(QStringLiteral("/in/"));
    QCOMPARE(
        client->ask(OperateCode::FtpSettingSet, back).value("p").toObject().value("status").toInt(),
        0);

    const bool toTheUser = down && uploaded;
    QCOMPARE(received.contains(QLatin1String("USER ")), toTheUser);
    if (uploaded) {
        QCOMPARE(row.value("dbStage").toInt(), 140);
        return;
    }
    QCOMPARE(row.value("dbStage").toInt(), 150);
    QVERIFY2(row.value("uploadMessage")
                 .toString()
                 .endsWith(refusal(
                     QStringLiteral("FTP server"), QStringLiteral("127.0.0.1:%1").arg(port), user)),
        qPrintable(row.value("uploadMessage").toString()));
}

QTEST_GUILESS_MAIN(TestServerLogins)
#include "tst_serverlogins.moc"
