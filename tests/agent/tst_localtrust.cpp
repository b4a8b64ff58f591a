// Whom the running service trusts: the built corvane-agent installed and started in a temporary
// system root, its local API tried by root and by nobody (through setpriv) in the ways a local
// user can. The administrators' group is a name no machine has, so nobody is never a member.

#include "administratorgate.h"
#include "agentroot.h"
#include "daemonclient.h"
#include "framecode.h"
#include "listeningsockets.h"
#include "otheruser.h"
#include "refusedconnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTcpSocket>

#include <climits>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>

namespace {

constexpr int kWaitMs = 30000;
// Users no machine has, as a user namespace hands them out.
constexpr int kFirstFloodUid = 200000;

// The lowest descriptor number the process has free.
int lowestFreeDescriptor(qint64 pid)
{
    QSet<int> used;
    for (const QString &name : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        used.insert(name.toInt());
    int lowest = 0;
    while (used.contains(lowest))
        ++lowest;
    return lowest;
}

int openDescriptorCount(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

uid_t uidOf(const char *user)
{
    const passwd *entry = ::getpwnam(user);
    return entry ? entry->pw_uid : uid_t(-1);
}

} // namespace

class TestLocalTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // First, while the service has opened and closed little: see there.
    void everyQueueAcceptsAgainAfterADescriptorShortage();

    void requestsOfClosedConnectionsAreNeverRun_data();
    void requestsOfClosedConnectionsAreNeverRun();
    void mappedIpv4PeersAreJudgedByTheirUser_data();
    void mappedIpv4PeersAreJudgedByTheirUser();
    void refusedUserIsToldWhy();
    void refusedConnectionsOfOneUserAreBounded();
    void refusedConnectionsOfAllUsersAreBounded();
    void refusedConnectionsLeaveTheReserveToAdministrators();

private:
    QStringList scheduleNames();
    bool keepRefusedConnections(QProcess &keeper, int users, QString &held);
    QString nobodyIsToldWhy() const;

    AgentRoot root;
    QString adminGroup;
    std::unique_ptr<DaemonClient> client;
    quint16 port = 0;
};

void TestLocalTrust::initTestCase()
{
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    QVERIFY(root.isValid());
    adminGroup = QStringLiteral("corvane-test-%1").arg(QCoreApplication::applicationPid());
    qputenv("CORVANE_ADMIN_GROUP", adminGroup.toUtf8());
    QCOMPARE(root.run({ QStringLiteral("-i") }).exitCode, 0);
    // Started from a root shell's soft limit of open files, which the service raises.
    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit shell { qMin<rlim_t>(1024, limit.rlim_max), limit.rlim_max };
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &shell), 0);
    const int started = root.run({}).exitCode;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(started, 0);
    QVERIFY(root.waitForState(SERVICE_RUNNING, kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(root.storedPort() != 0, kWaitMs);
    port = quint16(root.storedPort());
    client = std::make_unique<DaemonClient>();
    QTRY_VERIFY_WITH_TIMEOUT(client->open(port), kWaitMs);
}

QStringList TestLocalTrust::scheduleNames()
{
    QStringList names;
    const QJsonObject list = client->request(OperateCode::ScheduleList, QJsonObject(), kWaitMs);
    for (const QJsonValue &item : list.value("p").toObject().value("data").toArray())
        names << item.toObject().value("name").toString();
    return names;
}

void TestLocalTrust::requestsOfClosedConnectionsAreNeverRun_data()
{
    QTest::addColumn<OperateCode>("code");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("tries");
    const QJsonObject schedule { { "type", 1 }, { "name", "planted by a closed socket" },
        { "params", "sales" }, { "cronExpress", "0/10 * * * * ?" }, { "runStatus", 0 },
        { "compress", 0 }, { "hashType", "md5" } };
    const QJsonObject server { { "address", "127.0.0.1" }, { "port", 2121 },
        { "authUser", "planted" }, { "authPassword", "planted" }, { "serverPath", "/planted/" } };
    const OperateCode schedulePlanted = OperateCode::ScheduleAdd;
    const OperateCode serverMoved = OperateCode::FtpSettingSet;
    QTest::newRow("a schedule planted, closed at once")
        << schedulePlanted << schedule << "close" << 1500;
    QTest::newRow("the upload server moved, closed at once")
        << serverMoved << server << "close" << 1500;
    QTest::newRow("a schedule planted, closed with a reset")
        << schedulePlanted << schedule << "reset" << 1500;
    QTest::newRow("the upload server moved, closed with a reset")
        << serverMoved << server << "reset" << 1500;
    // Two refused connections from one source port: neither may take the other's verdict.
    QTest::newRow("a schedule planted, two connections from one port")
        << schedulePlanted << schedule << "pair" << 250;
    QTest::newRow("the upload server moved, two connections from one port")
        << serverMoved << server << "pair" << 250;
}

// A connection that sends its upgrade and a request and goes at once is gone or ownerless by
// the time the service looks at it; the kernel reports such a socket as root's.
void TestLocalTrust::requestsOfClosedConnectionsAreNeverRun()
{
    QFETCH(OperateCode, code);
    QFETCH(QJsonObject, params);
    QFETCH(QString, mode);
    QFETCH(int, tries);
    const QString request = requestText(code, params);
    const QString planted = QStringLiteral("planted");
    const auto seen = [&] {
        if (code == OperateCode::ScheduleAdd)
            return scheduleNames().filter(planted).size();
        const QJsonObject ftp = client->request(OperateCode::FtpSettingGet, QJsonObject(), kWaitMs);
        return int(QJsonDocument(ftp).toJson().contains(planted.toUtf8()));
    };
    QCOMPARE(seen(), 0);

    const int processes = 8;
    const QString answer
        = raceClosedConnectionsAs(QStringLiteral("nobody"), port, processes, tries, request, mode);
    QVERIFY2(answer.startsWith(QLatin1String("done ")), qPrintable(answer));
    const int connections = answer.mid(5).toInt();
    qInfo("%s: %d connections", qPrintable(mode), connections);
    QVERIFY2(connections > processes * tries * 8 / 10, qPrintable(answer));
    // Requests already admitted would have run by the time a request of ours is answered.
    QTest::qWait(500);
    QCOMPARE(seen(), 0);
    // The service is still there for its administrators.
    QCOMPARE(probeLocalApiAs(QStringLiteral("root"), port), QStringLiteral("served 100"));
}

void TestLocalTrust::mappedIpv4PeersAreJudgedByTheirUser_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("answer");
    QTest::newRow("root") << "root"
                          << "served 100";
    QTest::newRow("nobody") << "nobody"
                            << "refused";
}

// An IPv6 socket that reaches 127.0.0.1 through ::ffff:127.0.0.1 keeps its ends in mapped form.
void TestLocalTrust::mappedIpv4PeersAreJudgedByTheirUser()
{
    QFETCH(QString, user);
    QFETCH(QString, answer);
    const QString got = probeLocalApiAs(user, port, kWaitMs, true);
    QVERIFY2(got.startsWith(answer), qPrintable(got));
}

void TestLocalTrust::refusedUserIsToldWhy()
{
    QCOMPARE(probeLocalApiAs(QStringLiteral("nobody"), port), nobodyIsToldWhy());
}

// Held refused connections cost the service their buffers; past a few per user the next one is
// cut before its handshake is answered.
void TestLocalTrust::refusedConnectionsOfOneUserAreBounded()
{
    const QString got = runFixtureScriptAs(QStringLiteral("nobody"),
        QStringLiteral("refusedflood.py"), { QString::number(port), QStringLiteral("hold"), "8" },
        kWaitMs);
    QCOMPARE(got, QStringLiteral("held 8 extra cut"));
    // Once they are gone the user is told why again.
    QTRY_COMPARE_WITH_TIMEOUT(probeLocalApiAs(QStringLiteral("nobody"), port), nobodyIsToldWhy(), kWaitMs);
}

QString TestLocalTrust::nobodyIsToldWhy() const
{
    return QStringLiteral("refused 1008 uid %1 is not root and not in group %2")
        .arg(uidOf("nobody"))
        .arg(adminGroup);
}

// Runs refusedflood.py's keep mode as root, which makes each user's sockets under that user's
// uid: users x 8 connections whose handshakes are sent and read, and one more of another user;
// held is its "held H of N extra upgraded|cut".
// The connections stay open until keeper's standard input is closed.
bool TestLocalTrust::keepRefusedConnections(QProcess &keeper, int users, QString &held)
{
    const QString code = fixtureScriptCode(QStringLiteral("refusedflood.py"));
    if (code.isEmpty())
        return false;
    keeper.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"), code, QString::number(port), QStringLiteral("keep"),
            QString::number(kFirstFloodUid), QString::number(users),
            QString::number(AdministratorGate::refusedHeldPerUser) });
    if (!keeper.waitForStarted()
        || !QTest::qWaitFor([&] { return keeper.canReadLine(); }, kWaitMs))
        return false;
    held = QString::fromUtf8(keeper.readLine()).trimmed();
    return true;
}

// Users are cheap to come by; together they hold no more than a few of them could.
void TestLocalTrust::refusedConnectionsOfAllUsersAreBounded()
{
    const int users = 20;
    QProcess keeper;
    QString held;
    QVERIFY(keepRefusedConnections(keeper, users, held));
    // One more user, with no connection yet, is cut before being told.
    QCOMPARE(held,
        QStringLiteral("held %1 of %2 extra cut")
            .arg(AdministratorGate::refusedHeldInAll)
            .arg(users * AdministratorGate::refusedHeldPerUser));
    // Meanwhile root is served.
    QCOMPARE(probeLocalApiAs(QStringLiteral("root"), port), QStringLiteral("served 100"));
    keeper.closeWriteChannel();
    QVERIFY(keeper.waitForFinished(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(probeLocalApiAs(QStringLiteral("nobody"), port), nobodyIsToldWhy(), kWaitMs);
}

// With few descriptors left, refused users are held only from what lies beyond the reserve, and
// an administrator who comes when that is spent is served at their expense.
void TestLocalTrust::refusedConnectionsLeaveTheReserveToAdministrators()
{
    // What the tests before left held is gone first, so that the room counted stays as it is.
    QTest::qWait(2 * RefusedConnection::waitMs + RefusedConnection::closeLingerMs);
    const qint64 pid = root.servicePid();
    rlimit before {};
    QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &before), 0);
    const int room = 8;
    const rlimit few { rlim_t(lowestFreeDescriptor(pid) + AdministratorGate::descriptorReserve + room), before.rlim_max };
    QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &few, nullptr), 0);
    const auto restore = qScopeGuard([&] { ::prlimit(pid_t(pid), RLIMIT_NOFILE, &before, nullptr); });

    QProcess keeper;
    QString held;
    QVERIFY(keepRefusedConnections(keeper, 4, held));
    qInfo("%s", qPrintable(held));
    const QStringList parts = held.split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 6);
    const int kept = parts.at(1).toInt();
    QVERIFY2(kept > 0 && kept < room, qPrintable(held));
    QCOMPARE(probeLocalApiAs(QStringLiteral("root"), port), QStringLiteral("served 100"));
    keeper.closeWriteChannel();
    QVERIFY(keeper.waitForFinished(kWaitMs));
    QVERIFY2(!root.serviceLog().contains(QLatin1String("websocket client refused")),
        qPrintable(root.serviceLog()));
}

// Qt stops accepting at a listening socket whose accept failed for want of a descriptor; each of
// the port's sockets must take connections again once the shortage ends.
void TestLocalTrust::everyQueueAcceptsAgainAfterADescriptorShortage()
{
    const qint64 pid = root.servicePid();
    rlimit before {};
    QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &before), 0);
    QCOMPARE(before.rlim_cur, before.rlim_max);
    const qsizetype logged = root.serviceLog().size();
    // Its open count, with no number free below it: no descriptor more can be had. (A limit
    // below the open count would fail the event loop's poll instead; a free number below it
    // would let an accept take that.) Each connection of ours the service keeps fills the
    // lowest free number; what the service opens for a moment now and then is not counted.
    const auto settledLowest = [pid] {
        int lowest = INT_MAX;
        for (int i = 0; i < 10; ++i, QTest::qWait(20))
            lowest = qMin(lowest, lowestFreeDescriptor(pid));
        return lowest;
    };
    std::vector<std::unique_ptr<DaemonClient>> fillers;
    const QString acceptFailed = QStringLiteral("could not be accepted");
    // A number the service frees for a moment lets an accept through, and the shortage is
    // tried again.
    for (int round = 0; round < 3 && !root.serviceLog().mid(logged).contains(acceptFailed);
         ++round) {
        while (settledLowest() < openDescriptorCount(pid) && fillers.size() < 64) {
            fillers.push_back(std::make_unique<DaemonClient>());
            QVERIFY(fillers.back()->open(port, kWaitMs));
        }
        const rlimit none { rlim_t(settledLowest()), before.rlim_max };
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &none, nullptr), 0);
        auto restore = qScopeGuard([&] { ::prlimit(pid_t(pid), RLIMIT_NOFILE, &before, nullptr); });
        // The kernel spreads connections over the queues by their ends: forty miss one of four
        // with a chance of 4 x (3/4)^40, about 4 in 100,000.
        std::vector<std::unique_ptr<QTcpSocket>> waiting;
        for (int i = 0; i < 40; ++i) {
            waiting.push_back(std::make_unique<QTcpSocket>());
            waiting.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(waiting.back()->waitForConnected(kWaitMs));
        }
        QTest::qWait(1000);
    }

    for (int i = 0; i < 12; ++i) {
        DaemonClient probe;
        QVERIFY2(probe.open(port, 5000), qPrintable(QStringLiteral("probe %1").arg(i)));
        QVERIFY(!probe.request(OperateCode::ScheduleList, QJsonObject(), kWaitMs).isEmpty());
    }
    // Said when a socket begins to fail, not at every try while the shortage lasts.
    const QString log = root.serviceLog().mid(logged);
    const int failures = log.count(acceptFailed);
    QVERIFY2(failures >= 1
            && failures < AdministratorGate::acceptQueues * 1000 / ListeningSockets::acceptRetryMs,
        qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("accepted again")), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestLocalTrust)
#include "tst_localtrust.moc"
