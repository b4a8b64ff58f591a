// Where the running service listens when another user holds the ports it would take: the built
// corvane-agent in a temporary system root, with nobody (through setpriv) holding every port of
// 127.0.0.1 from 3000 to 32767. The whole test runs in a network namespace of its own, whose
// loopback is its own too, so that holding thirty thousand ports disturbs nothing else on the
// machine; the service, started from here, lives there as well.

#include "agentroot.h"
#include "daemonclient.h"
#include "jsonkeys.h"
#include "otheruser.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <memory>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kFirstDrawn = 3000;
constexpr int kLastDrawn = 32767;
const QString kPortRange = QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range");

bool bringLoopbackUp()
{
    const int link = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = link >= 0 && ::ioctl(link, SIOCGIFFLAGS, &request) == 0
        && ((request.ifr_flags |= IFF_UP), ::ioctl(link, SIOCSIFFLAGS, &request) == 0);
    if (link >= 0)
        ::close(link);
    return up;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The ports of every "====Listen port N" line in text.
QList<int> listenLines(const QString &text)
{
    QList<int> ports;
    QRegularExpressionMatchIterator lines
        = QRegularExpression(QStringLiteral("====Listen port (\\d+) \r\n")).globalMatch(text);
    while (lines.hasNext())
        ports << lines.next().captured(1).toInt();
    return ports;
}

} // namespace

class TestAgentPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void heldRangeLeavesTheChoiceToTheKernel();
    void serviceTriesAgainUntilAPortIsFree();

private:
    bool holdTheRange();
    void releaseTheRange();
    bool startService();
    bool stopService();
    bool servedAt(int port);

    AgentRoot root;
    QByteArray kernelRange;
    std::vector<std::unique_ptr<QProcess>> squatters;
};

void TestAgentPort::initTestCase()
{
    if (!canRunAsOtherUsers())
        QSKIP("holding ports as another user needs root and setpriv");
    QVERIFY(root.isValid());
    // Before anything of Qt's opens a socket or starts a thread: the namespace is this
    // thread's, and every process started from it inherits it.
    QVERIFY2(::unshare(CLONE_NEWNET) == 0, "a network namespace of its own needs root");
    QVERIFY(bringLoopbackUp());
    kernelRange = readFile(kPortRange);
    QVERIFY(!kernelRange.isEmpty());
    // The squatters each hold a share of the range within the descriptors they may open.
    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    qputenv("CORVANE_ADMIN_GROUP",
        QStringLiteral("corvane-test-%1").arg(QCoreApplication::applicationPid()).toUtf8());
    QCOMPARE(root.run({ QStringLiteral("-i") }).exitCode, 0);
}

void TestAgentPort::cleanupTestCase()
{
    releaseTheRange();
    if (root.isInstalled()) {
        stopService();
        root.run({ QStringLiteral("-u") });
    }
}

void TestAgentPort::cleanup()
{
    if (root.isServiceRunning())
        stopService();
    releaseTheRange();
    writeFile(kPortRange, kernelRange);
}

bool TestAgentPort::holdTheRange()
{
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int share = int(qBound<rlim_t>(1000, limit.rlim_cur - 100, 8000));
    int held = 0;
    for (int first = kFirstDrawn; first <= kLastDrawn; first += share) {
        squatters.push_back(std::make_unique<QProcess>());
        QProcess &squatter = *squatters.back();
        if (!startFixtureScriptAs(QStringLiteral("nobody"), QStringLiteral("portsquatter.py"),
                { QString::number(first), QString::number(qMin(first + share - 1, kLastDrawn)) },
                squatter)
            || !QTest::qWaitFor([&] { return squatter.canReadLine(); }, kWaitMs))
            return false;
        held += squatter.readLine().trimmed().mid(5).toInt();
    }
    return held == kLastDrawn - kFirstDrawn + 1;
}

void TestAgentPort::releaseTheRange()
{
    for (const auto &squatter : squatters) {
        squatter->closeWriteChannel();
        if (!squatter->waitForFinished(kWaitMs))
            squatter->kill();
    }
    squatters.clear();
}

bool TestAgentPort::startService()
{
    return root.run({}).exitCode == 0 && root.waitForState(SERVICE_RUNNING, kWaitMs);
}

bool TestAgentPort::stopService()
{
    return root.run({ QStringLiteral("-t") }).exitCode == 0
        && root.waitForState(SERVICE_STOPPED, kWaitMs);
}

bool TestAgentPort::servedAt(int port)
{
    DaemonClient client;
    return client.open(quint16(port))
        && client.ask(OperateCode::ScheduleList).value(keyPayload()).toObject().value(keyStatus()).toInt(-1) == 0;
}

// With every port of the random draw taken, the kernel's own choice is listened on and stored.
void TestAgentPort::heldRangeLeavesTheChoiceToTheKernel()
{
    QVERIFY(holdTheRange());
    const int logBefore = root.serviceLog().size();
    QVERIFY(startService());
    QTRY_VERIFY_WITH_TIMEOUT(!listenLines(root.serviceLog().mid(logBefore)).isEmpty(), kWaitMs);
    const QList<int> said = listenLines(root.serviceLog().mid(logBefore));
    QCOMPARE(said.size(), 1);
    const int port = said.first();
    QCOMPARE(root.storedPort(), port);
    QVERIFY2(port > kLastDrawn && port <= 50000, qPrintable(QString::number(port)));
    QVERIFY(servedAt(port));
}

// Not even the kernel has a port to give: nothing is said or stored until one is free, and
// then the API is served there.
void TestAgentPort::serviceTriesAgainUntilAPortIsFree()
{
    // The kernel's range inside the held one.
    QVERIFY(writeFile(kPortRange, "30000 30100"));
    QVERIFY(holdTheRange());
    const int taken = 4000;
    root.setStoredPort(taken);
    const int logBefore = root.serviceLog().size();
    QVERIFY(startService());
    QTRY_VERIFY_WITH_TIMEOUT(root.serviceLog().mid(logBefore).contains(
                                 QLatin1String("the local API has no port")),
        kWaitMs);
    // A few tries later, still nothing listens and nothing was said or stored.
    QTest::qWait(5000);
    QVERIFY(listenLines(root.serviceLog().mid(logBefore)).isEmpty());
    QCOMPARE(root.storedPort(), taken);
    QVERIFY(!servedAt(taken));

    releaseTheRange();
    QTRY_VERIFY_WITH_TIMEOUT(!listenLines(root.serviceLog().mid(logBefore)).isEmpty(), kWaitMs);
    const QList<int> said = listenLines(root.serviceLog().mid(logBefore));
    QCOMPARE(said.size(), 1);
    QCOMPARE(root.storedPort(), said.first());
    QVERIFY(servedAt(said.first()));
}

QTEST_GUILESS_MAIN(TestAgentPort)
#include "tst_agentport.moc"
