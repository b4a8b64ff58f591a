// corvane-agent's local API for its administrators while a local user it refuses floods it: the
// real service in a temporary system root, CONNECTIONS connections of nobody's (through setpriv)
// that keep sending 4 KiB frames and reconnect whenever the service closes them, and meanwhile
// root opening a new connection and asking for the schedule list, again and again. Prints the
// request times before, during and after the flood and the service's resident memory.
//   bench_refusedflood [--connections 400] [--seconds 30]
// Needs root and setpriv.

#include "agentroot.h"
#include "benchargs.h"
#include "daemonclient.h"
#include "otheruser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRequestTimeoutMs = 10000;

// A new connection and one schedule-list request, in seconds; the time-out when unanswered.
double adminRequestSeconds(quint16 port)
{
    QElapsedTimer timer;
    timer.start();
    DaemonClient client;
    if (!client.open(port, kRequestTimeoutMs))
        return kRequestTimeoutMs / 1000.0;
    const int left = int(qMax<qint64>(1, kRequestTimeoutMs - timer.elapsed()));
    if (client.ask(OperateCode::ScheduleList, QJsonObject(), left).isEmpty())
        return kRequestTimeoutMs / 1000.0;
    return timer.elapsed() / 1000.0;
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void report(const char *phase, std::vector<double> times)
{
    if (times.empty()) {
        std::printf("%-14s no requests\n", phase);
        return;
    }
    std::sort(times.begin(), times.end());
    const int timedOut = int(std::count(times.begin(), times.end(), kRequestTimeoutMs / 1000.0));
    std::printf("%-14s %4zu requests: median %.3f s, 90%% %.3f s, max %.3f s, %d timed out\n",
        phase, times.size(), times[times.size() / 2], times[times.size() * 9 / 10], times.back(),
        timedOut);
}

std::vector<double> requests(quint16 port, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(adminRequestSeconds(port));
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int connections = benchArgument(args, QStringLiteral("--connections"), 400);
    const int seconds = benchArgument(args, QStringLiteral("--seconds"), 30);
    if (!canRunAsOtherUsers()) {
        std::fprintf(stderr, "bench_refusedflood: needs root and setpriv\n");
        return 2;
    }
    AgentRoot root;
    // A group no machine has: nobody is refused, root is served.
    qputenv("CORVANE_ADMIN_GROUP",
        QStringLiteral("corvane-bench-%1").arg(QCoreApplication::applicationPid()).toUtf8());
    if (!root.isValid() || root.run({ QStringLiteral("-i") }).exitCode != 0
        || root.run({}).exitCode != 0 || !root.waitForState(SERVICE_RUNNING, 30000)
        || !QTest::qWaitFor([&] { return root.storedPort() != 0; }, 30000)) {
        std::fprintf(stderr, "bench_refusedflood: the service did not start\n");
        return 1;
    }
    const quint16 port = quint16(root.storedPort());
    const qint64 pid = root.servicePid();
    QTest::qWait(500);
    const std::vector<double> before = requests(port, 20);
    const qint64 idleKiB = residentKiB(pid);

    QFile script(QStringLiteral(CORVANE_SOURCE_DIR "/tests/fixtures/refusedflood.py"));
    if (!script.open(QIODevice::ReadOnly))
        return 1;
    QProcess flood;
    flood.setWorkingDirectory(QStringLiteral("/"));
    flood.start(QStringLiteral("/usr/bin/setpriv"),
        commandAsUser(QStringLiteral("nobody"), QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), QString::fromUtf8(script.readAll()), QString::number(port),
                QStringLiteral("flood"), QString::number(connections),
                QString::number(seconds) }));
    if (!flood.waitForStarted())
        return 1;
    // The flood's connections are made before the first request is timed.
    QTest::qWait(2000);
    std::vector<double> during;
    qint64 peakKiB = idleKiB;
    while (flood.state() != QProcess::NotRunning) {
        during.push_back(adminRequestSeconds(port));
        peakKiB = qMax(peakKiB, residentKiB(pid));
        QTest::qWait(100);
    }
    const QString flooded = QString::fromUtf8(flood.readAllStandardOutput()).trimmed();
    QTest::qWait(3000);
    const std::vector<double> after = requests(port, 20);
    const qint64 afterKiB = residentKiB(pid);

    std::printf("flood of %d refused connections for %d s as nobody: %s\n", connections, seconds,
        qPrintable(flooded));
    report("before", before);
    report("during flood", during);
    report("after", after);
    std::printf("agent resident: idle %lld KiB, peak %lld KiB, after %lld KiB (%+lld KiB)\n",
        idleKiB, peakKiB, afterKiB, afterKiB - idleKiB);
    root.run({ QStringLiteral("-t") });
    root.run({ QStringLiteral("-u") });
    return 0;
}
