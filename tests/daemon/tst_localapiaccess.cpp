// Who reaches the local API: the daemon in this process (run by root) with the real engine,
// and clients run as other local users through setpriv. The administrators' group is named
// through CORVANE_ADMIN_GROUP, read at every connection, so the rows can move nobody in and
// out of it without touching the machine's groups.

#include "administratorgate.h"
#include "administrators.h"
#include "daemonclient.h"
#include "freeport.h"
#include "listeningsockets.h"
#include "otheruser.h"
#include "peercredentials.h"
#include "schedulemanager.h"
#include "websocketdaemon.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocketServer>
#include <QtTest>

#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A user the group database lists as a member of a group that is not the user's primary group,
// when this machine has one.
bool supplementaryMember(QString &user, QString &groupName)
{
    bool found = false;
    ::setgrent();
    while (const group *entry = ::getgrent()) {
        for (char **member = entry->gr_mem; member && *member && !found; ++member) {
            const passwd *account = ::getpwnam(*member);
            if (account && account->pw_uid != 0 && account->pw_gid != entry->gr_gid) {
                user = QString::fromUtf8(*member);
                groupName = QString::fromUtf8(entry->gr_name);
                found = true;
            }
        }
        if (found)
            break;
    }
    ::endgrent();
    return found;
}

uid_t uidOf(const QString &user)
{
    const passwd *entry = ::getpwnam(user.toUtf8().constData());
    return entry ? entry->pw_uid : uid_t(-1);
}

QStringList warnings;

void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        warnings.append(text);
}

} // namespace

class TestLocalApiAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void peerUserIsReadFromTheKernel();
    void membershipComesFromTheGroupDatabase_data();
    void membershipComesFromTheGroupDatabase();
    void onlyAdministratorsAreServed_data();
    void onlyAdministratorsAreServed();
    void refusalIsLoggedOncePerUser();
    void refusalReasonIsCutBetweenCharacters();
    void servedConnectionsLeaveNoSocketBehind();

    // The two looks at a connection, each on its own.
    void verdictAtAcceptAloneKeepsOthersFromTheServer();
    void admissionIsOnlyForTheConnectionAdmitted();
    void userTakenOutOfTheGroupBeforeTheHandshakeIsNotServed();
    void everyQueueOfThePortIsServedAndNoneShared();
    void moreConnectionsThanOneQueueHoldsFindRoom();

private:
    QTemporaryDir systemRoot;
    std::unique_ptr<WebSocketDaemon> daemon;
    quint16 port = 0;
};

void TestLocalApiAccess::initTestCase()
{
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    QVERIFY(systemRoot.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QVERIFY(ScheduleManager::instance());
    port = freePort();
    daemon = std::make_unique<WebSocketDaemon>(port);
    QVERIFY(daemon->isListening());
}

void TestLocalApiAccess::cleanup()
{
    qunsetenv("CORVANE_ADMIN_GROUP");
}

void TestLocalApiAccess::peerUserIsReadFromTheKernel()
{
    // A plain TCP server: the probe's connection is looked up, then closed unanswered.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    uid_t seen = uid_t(-1);
    uid_t seenInTable = uid_t(-1);
    bool read = false;
    bool readInTable = false;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        const Checked<uid_t> owner = loopbackPeerUid(int(socket->socketDescriptor()));
        const Checked<uid_t> ownerInTable
            = loopbackPeerUidFromProcTable(int(socket->socketDescriptor()));
        read = owner.ok();
        readInTable = ownerInTable.ok();
        if (read)
            seen = owner.value();
        if (readInTable)
            seenInTable = ownerInTable.value();
        socket->abort();
        socket->deleteLater();
    });
    QCOMPARE(probeLocalApiAs(QStringLiteral("nobody"), server.serverPort()),
        QStringLiteral("refused"));
    QVERIFY(read);
    QCOMPARE(seen, uidOf(QStringLiteral("nobody")));
    QVERIFY(readInTable);
    QCOMPARE(seenInTable, uidOf(QStringLiteral("nobody")));

    // This process's own connection, with the listening side on the other end.
    QTcpSocket own;
    own.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(own.waitForConnected(5000));
    const Checked<uid_t> ours = loopbackPeerUid(int(own.socketDescriptor()));
    QVERIFY2(ours.ok(), ours.reason().c_str());
    QCOMPARE(ours.value(), ::geteuid());
}

void TestLocalApiAccess::membershipComesFromTheGroupDatabase_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<bool>("administrator");
    const uint nobody = uidOf(QStringLiteral("nobody"));
    QTest::newRow("root, whatever the group") << "no-such-group" << 0u << true;
    QTest::newRow("nobody, group missing") << "no-such-group" << nobody << false;
    QTest::newRow("nobody, not a member") << "root" << nobody << false;
    QTest::newRow("nobody, its primary group") << "nogroup" << nobody << true;
    QTest::newRow("a user the system does not know") << "nogroup" << 3999999u << false;
    QString user;
    QString groupName;
    if (supplementaryMember(user, groupName))
        QTest::newRow("a supplementary member") << groupName << uint(uidOf(user)) << true;
}

void TestLocalApiAccess::membershipComesFromTheGroupDatabase()
{
    QFETCH(QString, group);
    QFETCH(uint, uid);
    QFETCH(bool, administrator);
    qputenv("CORVANE_ADMIN_GROUP", group.toUtf8());
    QCOMPARE(administratorsGroup(), group);
    QCOMPARE(isAdministrator(uid_t(uid)), administrator);
}

void TestLocalApiAccess::onlyAdministratorsAreServed_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("answer");
    QTest::newRow("root") << "root" << QString() << "served 100";
    QTest::newRow("nobody, group corvane") << "nobody" << QString() << "refused";
    QTest::newRow("nobody, group root") << "nobody"
                                        << "root"
                                        << "refused";
    QTest::newRow("nobody, group nogroup") << "nobody"
                                           << "nogroup"
                                           << "served 100";
    QString user;
    QString groupName;
    if (supplementaryMember(user, groupName))
        QTest::newRow("a supplementary member") << user << groupName << "served 100";
}

void TestLocalApiAccess::onlyAdministratorsAreServed()
{
    QFETCH(QString, user);
    QFETCH(QString, group);
    QFETCH(QString, answer);
    if (!group.isEmpty())
        qputenv("CORVANE_ADMIN_GROUP", group.toUtf8());
    // A refused user is told why after the handshake; the reason is checked on its own.
    const auto expected = [&](const QString &got) {
        return got == answer
            || (answer == QLatin1String("refused") && got.startsWith(QLatin1String("refused 1008 ")));
    };
    QString got = probeLocalApiAs(user, port);
    // A user found to be no administrator is taken as such for a second before being looked up
    // again; the group changed just now.
    if (answer.startsWith(QLatin1String("served")))
        QTRY_VERIFY_WITH_TIMEOUT(expected(got = probeLocalApiAs(user, port)), 5000);
    QVERIFY2(expected(got), qPrintable(got));
}

void TestLocalApiAccess::refusalIsLoggedOncePerUser()
{
    qputenv("CORVANE_ADMIN_GROUP", "root");
    // A daemon of its own: the one above has met nobody already.
    const quint16 ownPort = freePort();
    WebSocketDaemon own(ownPort);
    QVERIFY(own.isListening());
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    QStringList answers;
    for (const char *user : { "nobody", "daemon", "nobody", "daemon", "nobody" })
        answers << probeLocalApiAs(QString::fromLatin1(user), ownPort);
    qInstallMessageHandler(previous);
    QCOMPARE(answers.filter(QRegularExpression(QStringLiteral("^refused"))).size(), 5);
    for (const char *user : { "nobody", "daemon" }) {
        const QString uid = QString::number(uidOf(QString::fromLatin1(user)));
        QCOMPARE(warnings.filter(QStringLiteral("uid %1:").arg(uid)).size(), 1);
    }
}

void TestLocalApiAccess::servedConnectionsLeaveNoSocketBehind()
{
    const auto sockets = [this] { return daemon->findChildren<QTcpSocket *>().size(); };
    QTRY_COMPARE(sockets(), 0);
    for (int i = 0; i < 20; ++i) {
        DaemonClient client;
        QVERIFY(client.open(port));
        QVERIFY(client.waitForTexts(0));
        client.close();
    }
    QTRY_COMPARE(sockets(), 0);
}

// A close frame has room for 123 bytes of reason; a long group name makes the reason longer.
void TestLocalApiAccess::refusalReasonIsCutBetweenCharacters()
{
    // 39 bytes before the group, one more, then three bytes a character: byte 123 falls inside
    // the 28th character.
    const QString group = QStringLiteral("x") + QString(30, QChar(0x7EC4));
    qputenv("CORVANE_ADMIN_GROUP", group.toUtf8());
    const QString reason = QStringLiteral("uid %1 is not root and not in group %2")
                               .arg(uidOf(QStringLiteral("nobody")))
                               .arg(group);
    QVERIFY(reason.toUtf8().size() > 123);
    QString told = reason;
    while (told.toUtf8().size() > 123)
        told.chop(1);
    QCOMPARE(probeLocalApiAs(QStringLiteral("nobody"), port), QStringLiteral("refused 1008 ") + told);
}

// The gate on its own in front of a plain WebSocket server, with no look at the handshake
// behind it: what it lets through is what reaches the server.
void TestLocalApiAccess::verdictAtAcceptAloneKeepsOthersFromTheServer()
{
    qputenv("CORVANE_ADMIN_GROUP", "root");
    QWebSocketServer server(QStringLiteral("plain"), QWebSocketServer::NonSecureMode);
    AdministratorGate gate(&server, nullptr);
    QVERIFY(gate.listenLocal(QHostAddress::LocalHost, 0).ok());
    const quint16 gatePort = gate.serverPort();
    int reached = 0;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        // Kept until the server goes.
        while (server.nextPendingConnection())
            ++reached;
    });

    QVERIFY(probeLocalApiAs(QStringLiteral("nobody"), gatePort).startsWith(QLatin1String("refused 1008 ")));
    // Connections gone or ownerless by the time the gate looks read as root's to the kernel.
    for (const char *mode : { "close", "reset" }) {
        const QString answer = raceClosedConnectionsAs(QStringLiteral("nobody"), gatePort, 4, 250,
            requestText(OperateCode::ScheduleList, QJsonObject()), QString::fromLatin1(mode));
        QVERIFY2(answer.startsWith(QLatin1String("done ")), qPrintable(answer));
    }
    QTest::qWait(500);
    QCOMPARE(reached, 0);

    DaemonClient root;
    QVERIFY(root.open(gatePort));
    QTRY_COMPARE(reached, 1);
}

void TestLocalApiAccess::admissionIsOnlyForTheConnectionAdmitted()
{
    QWebSocketServer behindGate(QStringLiteral("behind the gate"), QWebSocketServer::NonSecureMode);
    AdministratorGate gate(&behindGate, nullptr);
    QVERIFY(gate.listenLocal(QHostAddress::LocalHost, 0).ok());
    QWebSocketServer beside(QStringLiteral("beside it"), QWebSocketServer::NonSecureMode);
    QVERIFY(beside.listen(QHostAddress::LocalHost, 0));

    // Root's own connection, a peer the gate would admit, that never went through the gate.
    DaemonClient stranger;
    QVERIFY(stranger.open(beside.serverPort()));
    QTRY_VERIFY(beside.hasPendingConnections());
    std::unique_ptr<QWebSocket> unadmitted(beside.nextPendingConnection());
    QCOMPARE(gate.takeAdmission(unadmitted.get()).kind(), Status::Kind::Refused);
    QCOMPARE(gate.takeAdmission(nullptr).kind(), Status::Kind::Absent);

    DaemonClient admitted;
    QVERIFY(admitted.open(gate.serverPort()));
    QTRY_VERIFY(behindGate.hasPendingConnections());
    std::unique_ptr<QWebSocket> served(behindGate.nextPendingConnection());
    const Verdict<uid_t> admission = gate.takeAdmission(served.get());
    QVERIFY2(admission.ok(), qPrintable(admission.reason()));
    QCOMPARE(admission.value(), ::geteuid());
    // Taken once.
    QCOMPARE(gate.takeAdmission(served.get()).kind(), Status::Kind::Refused);
}

// Admitted as it was accepted, out of the group by the time its handshake is read: the look at
// the handshake alone stands between it and the API.
void TestLocalApiAccess::userTakenOutOfTheGroupBeforeTheHandshakeIsNotServed()
{
    // A daemon of its own: the one above has refused nobody just now and would remember it.
    const quint16 ownPort = freePort();
    WebSocketDaemon own(ownPort);
    QVERIFY(own.isListening());
    qputenv("CORVANE_ADMIN_GROUP", "nogroup");
    QProcess probe;
    QVERIFY(startFixtureScriptAs(QStringLiteral("nobody"), QStringLiteral("apiprobe.py"),
        { QString::number(ownPort), QStringLiteral("wait") }, probe));
    QVERIFY(QTest::qWaitFor([&] { return probe.canReadLine(); }, 10000));
    QCOMPARE(probe.readLine().trimmed(), QByteArray("connected"));
    // Accepted and admitted: its socket waits for the handshake.
    QTRY_COMPARE(own.findChildren<QTcpSocket *>().size(), 1);
    qputenv("CORVANE_ADMIN_GROUP", "root");
    probe.write("\n");
    probe.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 30000));
    const QString got = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    QVERIFY2(got == QLatin1String("refused") || got == QLatin1String("cut"), qPrintable(got));
}

// The gate listens on several sockets sharing its port: connections landing at any of them are
// served, and no other socket may join them there, not even one of the same user.
void TestLocalApiAccess::everyQueueOfThePortIsServedAndNoneShared()
{
    qputenv("CORVANE_ADMIN_GROUP", "root");
    QWebSocketServer server(QStringLiteral("plain"), QWebSocketServer::NonSecureMode);
    AdministratorGate gate(&server, nullptr);
    const Verdict<quint16> listened = gate.listenLocal(QHostAddress::LocalHost, 0);
    QVERIFY2(listened.ok(), qPrintable(listened.reason()));
    const quint16 gatePort = gate.serverPort();
    int reached = 0;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        while (server.nextPendingConnection())
            ++reached;
    });
    // The kernel picks a queue by each connection's ends: forty all at the first one would be
    // a chance of one in 4^40.
    const int connections = 40;
    for (int i = 0; i < connections; ++i) {
        DaemonClient client;
        QVERIFY2(client.open(gatePort), qPrintable(QStringLiteral("connection %1").arg(i)));
    }
    QTRY_COMPARE(reached, connections);

    // A second gate on the same port, as a second agent of root's would be.
    QWebSocketServer other(QStringLiteral("other"), QWebSocketServer::NonSecureMode);
    AdministratorGate second(&other, nullptr);
    const Verdict<quint16> shared = second.listenLocal(QHostAddress::LocalHost, gatePort);
    QCOMPARE(shared.kind(), Status::Kind::Refused);
    QCOMPARE(shared.reason(), QStringLiteral("The bound address is already in use"));
    DaemonClient after;
    QVERIFY(after.open(gatePort));
    QTRY_COMPARE(reached, connections + 1);

    // A listener of this user's that shares its port got there first: the gate does not join it.
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(squatter >= 0);
    const int on = 1;
    QCOMPARE(::setsockopt(squatter, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    QCOMPARE(::bind(squatter, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    QCOMPARE(::listen(squatter, 16), 0);
    QCOMPARE(::getsockname(squatter, reinterpret_cast<sockaddr *>(&at), &length), 0);
    const quint16 squatted = ntohs(at.sin_port);
    QWebSocketServer third(QStringLiteral("third"), QWebSocketServer::NonSecureMode);
    AdministratorGate late(&third, nullptr);
    QVERIFY(!late.listenLocal(QHostAddress::LocalHost, squatted).ok());
    ::close(squatter);
    const Verdict<quint16> alone = late.listenLocal(QHostAddress::LocalHost, squatted);
    QVERIFY2(alone.ok(), qPrintable(alone.reason()));
}

// While the service is busy, the kernel queues connections for it; one queue holds at most
// net.core.somaxconn (and the backlog) of them and drops every attempt beyond, an
// administrator's too. Half as many again as one queue holds all find room in the port's.
void TestLocalApiAccess::moreConnectionsThanOneQueueHoldsFindRoom()
{
    QWebSocketServer server(QStringLiteral("plain"), QWebSocketServer::NonSecureMode);
    AdministratorGate gate(&server, nullptr);
    const Verdict<quint16> listened = gate.listenLocal(QHostAddress::LocalHost, 0);
    QVERIFY2(listened.ok(), qPrintable(listened.reason()));
    QFile somaxconn(QStringLiteral("/proc/sys/net/core/somaxconn"));
    QVERIFY(somaxconn.open(QIODevice::ReadOnly));
    const int oneQueue
        = qMin(somaxconn.readAll().trimmed().toInt(), ListeningSockets::listenBacklog) + 1;
    const int connections = oneQueue + oneQueue / 2;
    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });
    QVERIFY2(limit.rlim_cur > rlim_t(connections + 100), "too few descriptors for the clients");

    // No event loop runs meanwhile: the gate takes none of them.
    std::vector<pollfd> clients;
    const auto closeAll = qScopeGuard([&] {
        // With a reset: the gate finds them ended and looks no further.
        const linger atOnce { 1, 0 };
        for (const pollfd &client : clients) {
            ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &atOnce, sizeof atOnce);
            ::close(client.fd);
        }
    });
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(listened.value());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        clients.push_back(pollfd { fd, POLLOUT, 0 });
        const int made = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        QVERIFY(made == 0 || errno == EINPROGRESS);
    }
    // A dropped attempt is tried again after a second; by then every other one is long made.
    QTest::qSleep(500);
    QVERIFY(::poll(clients.data(), nfds_t(clients.size()), 0) >= 0);
    int made = 0;
    for (const pollfd &client : clients) {
        int error = 0;
        socklen_t length = sizeof error;
        made += int((client.revents & POLLOUT)
            && ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
    }
    QCOMPARE(made, connections);
}

QTEST_GUILESS_MAIN(TestLocalApiAccess)
#include "tst_localapiaccess.moc"
