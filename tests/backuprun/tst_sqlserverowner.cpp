// Whose SQL Server the engine logs in to, and whose folder it then trusts: the engine's database
// list against the test SQL Server (root's) with listeners of other users (nobody, and daemon as
// a system account, through setpriv) beside it or in its place, and SqlServerLink, the
// connection that carries every login, on its own. Runs with Debian's stock /etc/hosts
// (localhost on ::1 as well, which a connection to localhost tries first) in a mount namespace
// of its own, from a temporary copy of the program.

#include "backupfolder.h"
#include "commandrun.h"
#include "freeport.h"
#include "otheruser.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "sqlserverlink.h"
#include "stallwatchdog.h"
#include "stockhosts.h"
#include "tdsfixture.h"
#include "tdssetting.h"
#include "userserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

ScheduleManager *engine()
{
    return ScheduleManager::instance();
}

const QString unsafeFolder
    = QStringLiteral("MSSQL本地备份路径不安全：不能是链接，且只能由管理员写入");

uid_t uidOf(const QString &user)
{
    const passwd *entry = ::getpwnam(user.toUtf8().constData());
    return entry ? entry->pw_uid : uid_t(-1);
}

// A blocking connection to 127.0.0.1:port; -1 on failure.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Listeners of other users on one port, "<user> <address>" each, in the order given; the first
// takes a free port (or `port`), the others bind the same one. With relayTo, each passes its
// connections on to that port of 127.0.0.1; otherwise each answers as a server that is down.
struct Listeners
{
    bool start(const QStringList &listeners, int port, int relayTo, QString *error)
    {
        for (const QString &listener : listeners) {
            const QStringList parts = listener.split(QLatin1Char(' '));
            QStringList args { parts.at(1), QString::number(port) };
            if (relayTo > 0)
                args << QStringLiteral("--relay") << QStringLiteral("127.0.0.1:%1").arg(relayTo);
            servers.push_back(
                std::make_unique<UserServer>(parts.at(0), QStringLiteral("loginsnoop.py"), args));
            if (!servers.back()->start(error))
                return false;
            port = servers.back()->port();
        }
        boundPort = port;
        return true;
    }
    int logins()
    {
        int count = 0;
        for (const auto &server : servers)
            count += server->linesStartingWith(QStringLiteral("LOGIN "));
        return count;
    }

    std::vector<std::unique_ptr<UserServer>> servers;
    int boundPort = 0;
};

} // namespace

class TestSqlServerOwner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loginReachesOnlyAServerOfRootOrASystemAccount_data();
    void loginReachesOnlyAServerOfRootOrASystemAccount();
    void storedSettingWithoutAPortIsRefused();

    void backupFolderOfTheSqlServerAccount_data();
    void backupFolderOfTheSqlServerAccount();
    void runTrustsTheFolderOfTheServerItReached();

    void linkRelaysBothWaysUnderLoad();
    void linkTakesNoConnectionOfAnotherUser();
    void linkNamesTheOwnerOfAnEndNotYetAccepted_data();
    void linkNamesTheOwnerOfAnEndNotYetAccepted();
    void linkIsNotHeldUpByAListenerThatNeverAccepts_data();
    void linkIsNotHeldUpByAListenerThatNeverAccepts();
    void watchdogEndsTheLinkAndTheDriverSeesTheEnd();

private:
    QTemporaryDir systemRoot;
    TdsFixture server { TdsFixture::systemDatabases()
        << TdsDatabase { QStringLiteral("sales"), 5 } };
    QTemporaryDir backups;
};

void TestSqlServerOwner::initTestCase()
{
    QVERIFY2(canRunAsOtherUsers(), "listeners of other users need root and setpriv");
    QVERIFY2(localhostIsIpv6First(), "run with cmake/run-with-stock-hosts");
    QVERIFY(backups.isValid());
    QVERIFY(systemRoot.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void TestSqlServerOwner::loginReachesOnlyAServerOfRootOrASystemAccount_data()
{
    // Who listens where, "<user> <address>" each, on the port of the settings.
    QTest::addColumn<QStringList>("listeners");
    // They relay to the real server, which listens on 127.0.0.1 only; else it is down and they
    // answer in its place.
    QTest::addColumn<bool>("relay");
    QTest::addColumn<bool>("listed");
    // The end the refusal names ("<address>" before the port) and whose it is; empty: none.
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("refusedUser");
    QTest::addColumn<bool>("listenersGetTheLogin");
    QTest::newRow("nobody relays from ::1 beside the server")
        << QStringList { "nobody ::1" } << true << true << QString() << QString() << false;
    QTest::newRow("nobody relays from 127.0.0.2 beside the server")
        << QStringList { "nobody 127.0.0.2" } << true << true << QString() << QString() << false;
    QTest::newRow("daemon, a system account, relays from ::1")
        << QStringList { "daemon ::1" } << true << true << QString() << QString() << true;
    QTest::newRow("nobody on 127.0.0.1, the server down")
        << QStringList { "nobody 127.0.0.1" } << false << false << "127.0.0.1"
        << "nobody" << false;
    QTest::newRow("nobody on ::1 and on 127.0.0.1, the server down")
        << QStringList { "nobody ::1", "nobody 127.0.0.1" } << false << false << "[::1]"
        << "nobody" << false;
    QTest::newRow("nobody on every address of both families, the server down")
        << QStringList { "nobody ::" } << false << false << "[::1]"
        << "nobody" << false;
    QTest::newRow("nobody on 127.0.0.1 in IPv6's mapped form, the server down")
        << QStringList { "nobody ::ffff:127.0.0.1" } << false << false << "127.0.0.1"
        << "nobody" << false;
    // The login reaches daemon's stand-in, which refuses it as a server that is down would.
    QTest::newRow("nobody on ::1 beside daemon on 127.0.0.1, the server down")
        << QStringList { "nobody ::1", "daemon 127.0.0.1" } << false << false << QString()
        << QString() << true;
}

// The database list logs in as every run does. The login, the SQL Server password in all but
// the clear, may reach only a server whose end of the connection is root's or a system
// account's; a listener of someone else beside the real server has no say.
void TestSqlServerOwner::loginReachesOnlyAServerOfRootOrASystemAccount()
{
    QFETCH(QStringList, listeners);
    QFETCH(bool, relay);
    QFETCH(bool, listed);
    QFETCH(QString, refused);
    QFETCH(QString, refusedUser);
    QFETCH(bool, listenersGetTheLogin);
    Listeners others;
    QString error;
    QVERIFY2(others.start(listeners, relay ? server.port() : 0, relay ? server.port() : 0, &error),
        qPrintable(error));
    MsSqlSetting setting = tdsSqlSetting(server, backups.path());
    setting.port = others.boundPort;
    constexpr int tries = 3;
    int read = 0;
    QStringList messages;
    for (int i = 0; i < tries; ++i) {
        QStringList names;
        QString message;
        if (ScheduleManager::queryDatabaseNames(setting, names, message)
            && names == QStringList { QStringLiteral("sales") })
            ++read;
        else
            messages << message;
    }
    QTest::qWait(100); // the listeners' last lines
    const int logins = others.logins();
    qInfo().noquote() << QStringLiteral("%1 of %2 lists read; %3 logins reached the listeners")
                             .arg(read)
                             .arg(tries)
                             .arg(logins);
    QCOMPARE(logins, listenersGetTheLogin ? tries : 0);
    QCOMPARE(read, listed ? tries : 0);
    if (refused.isEmpty())
        return;
    const QString why = QStringLiteral("数据库连接失败!\r\nSQL Server %1:%2 is served by uid %3 "
                                       "(%4), not by root or a system account: the login was not "
                                       "sent")
                            .arg(refused)
                            .arg(others.boundPort)
                            .arg(uidOf(refusedUser))
                            .arg(refusedUser);
    for (const QString &message : qAsConst(messages))
        QCOMPARE(message, why);
}

// Settings stored before a port was required read as port 0: the driver would pick a port of
// its own, unchecked.
void TestSqlServerOwner::storedSettingWithoutAPortIsRefused()
{
    MsSqlSetting setting = tdsSqlSetting(server, backups.path());
    setting.port = 0;
    QStringList names;
    QString message;
    QVERIFY(!ScheduleManager::queryDatabaseNames(setting, names, message));
    QCOMPARE(message, QStringLiteral("无效的MSSQL端口"));
    QVERIFY(!engine()->setMsSqlSetting(setting, message));
    QCOMPARE(message, QStringLiteral("无效的MSSQL端口"));
}

void TestSqlServerOwner::backupFolderOfTheSqlServerAccount_data()
{
    QTest::addColumn<QString>("kind");
    // Who listens on the SQL Server's port, and where, in the order they bind.
    QTest::addColumn<QStringList>("listeners");
    QTest::addColumn<bool>("accepted");
    const QStringList daemonServer { "daemon 127.0.0.1" };
    QTest::newRow("daemon's, SQL Server of daemon") << "daemon's" << daemonServer << true;
    QTest::newRow("daemon's, SQL Server of daemon on every address")
        << "daemon's" << QStringList { "daemon 0.0.0.0" } << true;
    QTest::newRow("daemon's, SQL Server of daemon on ::1 only")
        << "daemon's" << QStringList { "daemon ::1" } << true;
    QTest::newRow("daemon's, no SQL Server listening") << "daemon's" << QStringList() << false;
    QTest::newRow("daemon's, SQL Server of nobody")
        << "daemon's" << QStringList { "nobody 127.0.0.1" } << false;
    QTest::newRow("nobody's, nobody listening on the port")
        << "nobody's" << QStringList { "nobody 127.0.0.1" } << false;
    // Someone else's listener where the service does not connect, or where it passes it by,
    // has no say either way, whichever of the two was there first.
    QTest::newRow("daemon's, nobody listening beside it on 127.0.0.2")
        << "daemon's" << QStringList { "daemon 127.0.0.1", "nobody 127.0.0.2" } << true;
    QTest::newRow("daemon's, nobody listening beside it on 127.0.0.2, nobody first")
        << "daemon's" << QStringList { "nobody 127.0.0.2", "daemon 127.0.0.1" } << true;
    QTest::newRow("nobody's, nobody listening beside daemon's server on 127.0.0.2")
        << "nobody's" << QStringList { "daemon 127.0.0.1", "nobody 127.0.0.2" } << false;
    QTest::newRow("nobody's, nobody listening beside daemon's server, nobody first")
        << "nobody's" << QStringList { "nobody 127.0.0.2", "daemon 127.0.0.1" } << false;
    QTest::newRow("daemon's, nobody listening beside it on ::1, where connections go first")
        << "daemon's" << QStringList { "daemon 127.0.0.1", "nobody ::1" } << true;
    QTest::newRow("daemon's, nobody on ::1 first, daemon beside it")
        << "daemon's" << QStringList { "nobody ::1", "daemon 127.0.0.1" } << true;
    QTest::newRow("nobody's, nobody on ::1 beside daemon's server")
        << "nobody's" << QStringList { "nobody ::1", "daemon 127.0.0.1" } << false;
    QTest::newRow("daemon's, daemon listening only where the service does not connect")
        << "daemon's" << QStringList { "daemon 127.0.0.2" } << false;
    QTest::newRow("root's, daemon's group may write, SQL Server of daemon")
        << "daemon group 0770" << daemonServer << true;
    QTest::newRow("root's, another group may write, SQL Server of daemon")
        << "nogroup 0770" << daemonServer << false;
    QTest::newRow("daemon's and writable by everyone") << "daemon's 0777" << daemonServer << false;
    // SQL Server writes the whole backup before the service narrows its rights.
    QTest::newRow("daemon's, others may read and search it")
        << "daemon's 0755" << daemonServer << false;
    QTest::newRow("a link to daemon's folder") << "link" << daemonServer << false;
    QTest::newRow("in a folder of daemon's") << "under daemon's" << daemonServer << true;
    // A folder the service makes is the SQL Server's, which must write there.
    QTest::newRow("missing, made for daemon's SQL Server") << "missing" << daemonServer << true;
    QTest::newRow("missing, no SQL Server listening") << "missing" << QStringList() << true;
    QTest::newRow("missing, made for nobody's server: root's")
        << "missing" << QStringList { "nobody 127.0.0.1" } << true;
    QTest::newRow("in a folder of nobody's, SQL Server of daemon")
        << "under nobody's" << daemonServer << false;
}

// SQL Server on Linux writes its backups as its own account: a folder of the account that
// serves the address the service connects to (a system account) is as safe as one of root's.
void TestSqlServerOwner::backupFolderOfTheSqlServerAccount()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, listeners);
    QFETCH(bool, accepted);
    const passwd *daemonUser = ::getpwnam("daemon");
    const group *nogroup = ::getgrnam("nogroup");
    QVERIFY(daemonUser && nogroup);
    const uid_t daemonUid = daemonUser->pw_uid;
    const gid_t daemonGid = daemonUser->pw_gid;
    const gid_t nogroupGid = nogroup->gr_gid;
    Listeners listening;
    QString error;
    QVERIFY2(listening.start(listeners, 0, 0, &error), qPrintable(error));
    const int port = listeners.isEmpty() ? int(freePort()) : listening.boundPort;

    QTemporaryDir top;
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
    QDir dir(top.path());
    const auto own = [](const QString &path, uid_t uid, gid_t gid, mode_t mode) {
        const QByteArray name = QFile::encodeName(path);
        return ::chown(name.constData(), uid, gid) == 0 && ::chmod(name.constData(), mode) == 0;
    };
    QString folder = dir.filePath(QStringLiteral("backups"));
    if (kind == QLatin1String("link")) {
        QVERIFY(dir.mkdir(QStringLiteral("real")));
        QVERIFY(own(dir.filePath(QStringLiteral("real")), daemonUid, daemonGid, 0750));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), folder));
    } else if (kind.startsWith(QLatin1String("under"))) {
        QVERIFY(dir.mkpath(QStringLiteral("parent/backups")));
        const QString parent = dir.filePath(QStringLiteral("parent"));
        QVERIFY(kind.contains(QLatin1String("daemon")) ? own(parent, daemonUid, daemonGid, 0755)
                                                       : own(parent, 65534, nogroupGid, 0755));
        folder = parent + QStringLiteral("/backups");
        QVERIFY(own(folder, 0, 0, 0700));
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(dir.mkdir(QStringLiteral("backups")));
        if (kind == QLatin1String("daemon's"))
            QVERIFY(own(folder, daemonUid, daemonGid, 0750));
        else if (kind == QLatin1String("daemon's 0755"))
            QVERIFY(own(folder, daemonUid, daemonGid, 0755));
        else if (kind == QLatin1String("nobody's"))
            QVERIFY(own(folder, 65534, nogroupGid, 0750));
        else if (kind == QLatin1String("daemon's 0777"))
            QVERIFY(own(folder, daemonUid, daemonGid, 0777));
        else if (kind == QLatin1String("daemon group 0770"))
            QVERIFY(own(folder, 0, daemonGid, 0770));
        else if (kind == QLatin1String("nogroup 0770"))
            QVERIFY(own(folder, 0, nogroupGid, 0770));
    }

    MsSqlSetting setting;
    setting.instance = QStringLiteral(".");
    setting.authType = 1;
    setting.port = port;
    setting.localPath = folder;
    QString message;
    QVERIFY2(engine()->setMsSqlSetting(setting, message) == accepted, qPrintable(message));
    if (!accepted)
        QVERIFY2(message.startsWith(unsafeFolder + QStringLiteral("\r\n")), qPrintable(message));
    if (kind == QLatin1String("missing")) {
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
        const bool forDaemon = listeners == QStringList { QStringLiteral("daemon 127.0.0.1") };
        QCOMPARE(status.st_uid, forDaemon ? daemonUid : uid_t(0));
        QCOMPARE(status.st_gid, forDaemon ? daemonGid : gid_t(0));
    }
}

// A run checks the folder again, with the owner of the server end of its very connection: a
// folder of daemon's while daemon serves the connection (here a relay of daemon's on ::1, tried
// first), refused once the run reaches root's server instead, and the run's row says so.
void TestSqlServerOwner::runTrustsTheFolderOfTheServerItReached()
{
    const passwd *daemonUser = ::getpwnam("daemon");
    QVERIFY(daemonUser);
    QTemporaryDir top;
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
    const QString folder = QDir(top.path()).filePath(QStringLiteral("daemons"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(::chown(QFile::encodeName(folder).constData(), daemonUser->pw_uid, daemonUser->pw_gid)
        == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0750) == 0);
    auto relay
        = std::make_unique<UserServer>(QStringLiteral("daemon"), QStringLiteral("loginsnoop.py"),
            QStringList { QStringLiteral("::1"), QString::number(server.port()),
                QStringLiteral("--relay"), QStringLiteral("127.0.0.1:%1").arg(server.port()) });
    QString error;
    QVERIFY2(relay->start(&error), qPrintable(error));
    QString message;
    QVERIFY2(
        engine()->setMsSqlSetting(tdsSqlSetting(server, folder), message), qPrintable(message));
    ScheduleItem item;
    item.setName(QStringLiteral("daemon's folder"));
    item.setParams(QStringLiteral("sales"));
    item.setCronExpress(QStringLiteral("0 0 3 1 1 ?"));
    QString id;
    QVERIFY(engine()->addSchedule(item, id));
    const auto lastRow = [] {
        QList<BackupRecordEntity> rows;
        QString why;
        ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
            QStringLiteral("select * from my_backup_record_entity order by id desc limit 1"), {},
            rows, why);
        return rows.value(0);
    };

    engine()->runBackup(id, false);
    const BackupRecordEntity served = lastRow();
    QVERIFY2(served.dbStage != int(DbStage::BackupFailed), qPrintable(served.uploadMessage));
    QVERIFY(relay->linesStartingWith(QStringLiteral("LOGIN ")) >= 1);

    relay.reset();
    engine()->runBackup(id, false);
    const BackupRecordEntity refused = lastRow();
    QVERIFY(refused.id > served.id);
    QCOMPARE(refused.dbStage, int(DbStage::BackupFailed));
    QCOMPARE(refused.uploadMessage, QStringLiteral("备份失败!\r\n") + unsafeFolder);
    engine()->removeSchedule(id, message);
}

// The driver's bytes and the server's pass whole and in order, also when each side writes far
// more than the other reads at a time.
void TestSqlServerOwner::linkRelaysBothWaysUnderLoad()
{
    // An echo server of root's on a thread of its own, with plain blocking sockets.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listening, 1) == 0);
    QVERIFY(::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    std::thread echo([listening] {
        const int peer = ::accept(listening, nullptr, nullptr);
        char buffer[65536];
        ssize_t n;
        while (peer >= 0 && (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) {
            for (ssize_t done = 0; done < n;) {
                const ssize_t sent = ::send(peer, buffer + done, size_t(n - done), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                done += sent;
            }
        }
        if (peer >= 0)
            ::close(peer);
    });
    SqlServerLink link;
    QString why;
    const bool opened = link.open(ntohs(address.sin_port), 5, why);
    const int driver = opened ? connectTo(link.driverPort()) : -1;
    QByteArray sent(4 << 20, '\0');
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char((i * 7 + i / 4096) & 0xFF);
    // The driver writes everything before it reads anything.
    std::thread writer([&] {
        for (int done = 0; driver >= 0 && done < sent.size();) {
            const ssize_t n
                = ::send(driver, sent.constData() + done, size_t(sent.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += int(n);
        }
    });
    QByteArray received;
    timeval wait { 10, 0 };
    ::setsockopt(driver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[65536];
    ssize_t n = 0;
    while (driver >= 0 && received.size() < sent.size()
        && (n = ::recv(driver, buffer, sizeof buffer, 0)) > 0)
        received.append(buffer, int(n));
    writer.join();
    const bool relayed = link.driverOpened();
    if (driver >= 0)
        ::close(driver);
    ::shutdown(listening, SHUT_RDWR);
    echo.join();
    ::close(listening);
    QVERIFY2(opened, qPrintable(why));
    QCOMPARE(link.serverUid(), uid_t(0));
    QVERIFY(relayed);
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

// Between the link's open and the driver's, anyone may connect to the link's port: a connection
// of another user is closed unread, and the driver's is the one relayed.
void TestSqlServerOwner::linkTakesNoConnectionOfAnotherUser()
{
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress::LocalHost));
    SqlServerLink link;
    QString why;
    QVERIFY2(link.open(target.serverPort(), 5, why), qPrintable(why));
    QVERIFY(target.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> serverSide(target.nextPendingConnection());
    const CommandRun intruder
        = runCommandAs(QStringLiteral("nobody"), QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import socket\n"
                               "s = socket.create_connection(('127.0.0.1', %1))\n"
                               "s.sendall(b'intruder')\n"
                               "s.settimeout(5)\n"
                               "try:\n"
                               "    print('closed' if s.recv(10) == b'' else 'answered')\n"
                               "except ConnectionResetError:\n"
                               "    print('closed')\n")
                    .arg(link.driverPort()) });
    QCOMPARE(intruder.out.trimmed(), QStringLiteral("closed"));
    const int driver = connectTo(link.driverPort());
    QVERIFY(driver >= 0);
    QCOMPARE(::send(driver, "driver", 6, MSG_NOSIGNAL), ssize_t(6));
    QVERIFY(serverSide->waitForReadyRead(5000));
    QCOMPARE(serverSide->readAll(), QByteArray("driver"));
    QVERIFY(link.driverOpened());
    ::close(driver);
}

void TestSqlServerOwner::linkNamesTheOwnerOfAnEndNotYetAccepted_data()
{
    QTest::addColumn<QString>("user");
    // The kernel's answer for a socket without a file made root's, as Debian 12's 6.1 gives
    // it (CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT); else this machine's kernel as it is.
    QTest::addColumn<bool>("filelessAsRoot");
    QTest::addColumn<bool>("opened");
    QTest::newRow("nobody never accepts") << "nobody" << false << false;
    QTest::newRow("nobody never accepts, on a kernel that says root") << "nobody" << true << false;
    QTest::newRow("daemon never accepts, on a kernel that says root") << "daemon" << true << true;
}

// The link checks the server's end right after the handshake, while the connection still waits
// in the listener's accept queue without a file: the listener's owner is the server's, whatever
// the kernel reports for the waiting end.
void TestSqlServerOwner::linkNamesTheOwnerOfAnEndNotYetAccepted()
{
    QFETCH(QString, user);
    QFETCH(bool, filelessAsRoot);
    QFETCH(bool, opened);
    UserServer listener(
        user, QStringLiteral("neveraccepts.py"), { QStringLiteral("127.0.0.1"), "0" });
    QString error;
    QVERIFY2(listener.start(&error), qPrintable(error));
    if (filelessAsRoot)
        qputenv("CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT", "1");
    SqlServerLink link;
    QString why;
    const bool open = link.open(listener.port(), 3, why);
    qunsetenv("CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT");
    QCOMPARE(open, opened);
    if (opened) {
        QCOMPARE(link.serverUid(), uidOf(user));
        return;
    }
    QCOMPARE(why,
        QStringLiteral("SQL Server 127.0.0.1:%1 is served by uid %2 (%3), not by root or a system "
                       "account: the login was not sent")
            .arg(listener.port())
            .arg(uidOf(user))
            .arg(user));
}

void TestSqlServerOwner::linkIsNotHeldUpByAListenerThatNeverAccepts_data()
{
    // Who listens on ::1 at the server's port, never accepting, its queue full: the kernel drops
    // every handshake, and a connection there waits for its time-out (without one, for the
    // kernel's SYN retries: about 127 s).
    QTest::addColumn<QString>("user");
    // A server of root's on 127.0.0.1, tried after ::1 (Debian's stock hosts); else none.
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("why"); // empty: the link opens to root's server; %1: the port
    QTest::newRow("nobody beside the server") << "nobody" << true << QString();
    QTest::newRow("nobody, the server down")
        << "nobody" << false
        << "SQL Server [::1]:%1 is served by uid 65534 (nobody), not by root or a system "
           "account: the login was not sent";
    // A system account's listener is tried: its handshake is cut at the connect time-out.
    QTest::newRow("daemon, a system account, beside the server") << "daemon" << true << QString();
    QTest::newRow("daemon, the server down")
        << "daemon" << false
        << "SQL Server localhost:%1 does not answer ([::1]:%1 Connection timed out, "
           "127.0.0.1:%1 Connection refused)";
}

// A listener of someone else's that never answers is passed by unconnected, and one of a system
// account's costs its own time-out, not the next address's: the real server behind it is
// reached, and a refusal names the listener that was passed by, not the server.
void TestSqlServerOwner::linkIsNotHeldUpByAListenerThatNeverAccepts()
{
    QFETCH(QString, user);
    QFETCH(bool, serverUp);
    QFETCH(QString, why);
    QTcpServer root;
    QVERIFY(root.listen(QHostAddress::LocalHost));
    const quint16 port = root.serverPort();
    if (!serverUp)
        root.close(); // the port stays free on 127.0.0.1: nobody else binds it meanwhile
    UserServer squatter(user, QStringLiteral("neveraccepts.py"),
        { QStringLiteral("::1"), QString::number(port), QStringLiteral("--full") });
    QString error;
    QVERIFY2(squatter.start(&error), qPrintable(error));
    constexpr int timeoutSeconds = 2;
    SqlServerLink link;
    QString refusal;
    QElapsedTimer timer;
    timer.start();
    const bool opened = link.open(port, timeoutSeconds, refusal);
    const qint64 elapsed = timer.elapsed();
    qInfo().noquote() << QStringLiteral("open %1 in %2 ms: %3")
                             .arg(opened ? QStringLiteral("succeeded") : QStringLiteral("failed"))
                             .arg(elapsed)
                             .arg(refusal);
    // Each address within its own time-out, with room for a loaded machine.
    QVERIFY2(elapsed < 10 * timeoutSeconds * 1000, qPrintable(QString::number(elapsed)));
    if (why.isEmpty()) {
        QVERIFY2(opened, qPrintable(refusal));
        QCOMPARE(link.serverUid(), uid_t(0));
        return;
    }
    QVERIFY(!opened);
    QCOMPARE(refusal, why.arg(port));
}

// A server that stops answering in the middle of a statement: the watchdog shuts the link's
// connection down, and the driver, waiting on its side of the relay, learns it at once.
void TestSqlServerOwner::watchdogEndsTheLinkAndTheDriverSeesTheEnd()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    SqlServerLink link;
    QString why;
    QVERIFY2(link.open(silent.serverPort(), 5, why), qPrintable(why));
    QVERIFY(silent.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> serverSide(silent.nextPendingConnection());
    const int driver = connectTo(link.driverPort());
    QVERIFY(driver >= 0);
    // A first word through the relay: the driver's connection is in.
    QCOMPARE(::send(driver, "x", 1, MSG_NOSIGNAL), ssize_t(1));
    QVERIFY(serverSide->waitForReadyRead(5000));
    QVERIFY(link.driverOpened());
    QElapsedTimer timer;
    timer.start();
    const StallWatchdog watchdog(link.serverSocket(), 1);
    QVERIFY(watchdog.isWatching());
    char byte = 0;
    timeval wait { 10, 0 };
    ::setsockopt(driver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QCOMPARE(::recv(driver, &byte, 1, 0), ssize_t(0));
    QVERIFY(watchdog.fired());
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(serverSide->state(), QAbstractSocket::UnconnectedState, 5000);
    ::close(driver);
    QVERIFY(!StallWatchdog(-1, 1).isWatching());
}

QTEST_GUILESS_MAIN(TestSqlServerOwner)
#include "tst_sqlserverowner.moc"
