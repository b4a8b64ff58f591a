// Who reaches the local API: the daemon in this process (run by root) with the real engine,
// and clients run as other local users through setpriv. The administrators' group is named
// through CORVANE_ADMIN_GROUP, read at every connection, so the rows can move nobody in and
// out of it without touching the machine's groups.

#include "administrators.h"
#include "daemonclient.h"
#include "freeport.h"
#include "otheruser.h"
#include "peercredentials.h"
#include "schedulemanager.h"
#include "websocketdaemon.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <memory>
#include <pwd.h>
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
    void servedConnectionsLeaveNoSocketBehind();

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
        read = loopbackPeerUid(int(socket->socketDescriptor()), seen);
        readInTable = loopbackPeerUidFromProcTable(int(socket->socketDescriptor()), seenInTable);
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
    seen = uid_t(-1);
    QVERIFY(loopbackPeerUid(int(own.socketDescriptor()), seen));
    QCOMPARE(seen, ::geteuid());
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

QTEST_GUILESS_MAIN(TestLocalApiAccess)
#include "tst_localapiaccess.moc"
