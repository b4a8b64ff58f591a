// corvane-agent's local API for its administrators while local users it refuses flood it: the
// real service in a temporary system root, and root's requests (a new connection, its handshake
// and one schedule-list request, by a raw client with blocking reads) timed before, during and
// after each flood:
//   frames  CONNECTIONS connections of nobody's (through setpriv) that keep sending 4 KiB
//           frames and reconnect whenever the service closes them;
//   users   USERS users with PER_USER connections each, made under uids from 200000 (which
//           need not exist), that send the upgrade, wait, and reconnect whenever cut;
//   slow    the same, but each connection sends its upgrade one byte every half second;
//   resets  RESET_USERS users (uids after the others) whose connections are reset as soon
//           as they are made, one after another;
//   combined  slow and resets at once.
// Prints the request times, root's refusals, the service's resident memory and descriptors.
//   bench_refusedflood [--flood frames|users|slow|resets|combined|all] [--connections 400]
//                      [--users 1000] [--per-user 8] [--reset-users 5000] [--seconds 30]
//                      [--descriptor-limit N] [--runs 1]
// --runs repeats the floods on the same service. Without --flood: frames, users and combined, one
// after another.
// --descriptor-limit sets the running service's limit of open files. Needs root and setpriv.

#include "agentroot.h"
#include "benchargs.h"
#include "otheruser.h"
#include "rawprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kRequestTimeoutMs = 10000;
constexpr uint kFirstFloodUid = 200000;

struct Sample
{
    double seconds = 0;
    RawProbeOutcome outcome = RawProbeOutcome::Served;
};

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

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

Sample adminRequest(quint16 port)
{
    Sample sample;
    sample.seconds = rawScheduleListSeconds(port, kRequestTimeoutMs, sample.outcome);
    return sample;
}

std::vector<Sample> requests(quint16 port, int count)
{
    std::vector<Sample> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(adminRequest(port));
    return samples;
}

void report(const char *phase, const std::vector<Sample> &samples)
{
    std::vector<double> times;
    int refused = 0;
    int timedOut = 0;
    for (const Sample &sample : samples) {
        times.push_back(sample.seconds);
        refused += int(sample.outcome == RawProbeOutcome::Refused);
        timedOut += int(sample.outcome == RawProbeOutcome::TimedOut);
    }
    if (times.empty()) {
        std::printf("  %-13s no requests\n", phase);
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("  %-13s %4zu requests: median %.4f s, 90%% %.4f s, max %.4f s; %d refused, "
                "%d timed out\n",
        phase, times.size(), times[times.size() / 2], times[times.size() * 9 / 10], times.back(),
        refused, timedOut);
}

struct FloodSize
{
    int connections = 0;
    int users = 0;
    int perUser = 0;
    int resetUsers = 0;
    int seconds = 0;
};

QProcess *startFlood(const QString &kind, quint16 port, const FloodSize &size)
{
    const QString code = fixtureScriptCode(QStringLiteral("refusedflood.py"));
    if (code.isEmpty())
        return nullptr;
    auto *flood = new QProcess;
    flood->setWorkingDirectory(QStringLiteral("/"));
    const QString seconds = QString::number(size.seconds);
    if (kind == QLatin1String("frames")) {
        flood->start(QStringLiteral("/usr/bin/setpriv"),
            commandAsUser(QStringLiteral("nobody"), QStringLiteral("/usr/bin/python3"),
                { QStringLiteral("-c"), code, QString::number(port), QStringLiteral("flood"),
                    QString::number(size.connections), seconds }));
    } else if (kind == QLatin1String("resets")) {
        flood->start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), code, QString::number(port), kind,
                QString::number(kFirstFloodUid + uint(size.users)),
                QString::number(size.resetUsers), seconds });
    } else {
        // Root makes each socket under its user's uid; the kernel names that uid as its owner.
        flood->start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), code, QString::number(port), kind,
                QString::number(kFirstFloodUid), QString::number(size.users),
                QString::number(size.perUser), seconds });
    }
    if (!flood->waitForStarted()) {
        delete flood;
        return nullptr;
    }
    return flood;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    FloodSize size;
    size.connections = benchArgument(args, QStringLiteral("--connections"), 400);
    size.users = benchArgument(args, QStringLiteral("--users"), 1000);
    size.perUser = benchArgument(args, QStringLiteral("--per-user"), 8);
    size.resetUsers = benchArgument(args, QStringLiteral("--reset-users"), 5000);
    size.seconds = benchArgument(args, QStringLiteral("--seconds"), 30);
    const int descriptorLimit = benchArgument(args, QStringLiteral("--descriptor-limit"), 0);
    const int runs = qMax(1, benchArgument(args, QStringLiteral("--runs"), 1));
    const int floodAt = args.indexOf(QStringLiteral("--flood"));
    const QString floods
        = floodAt >= 0 && floodAt + 1 < args.size() ? args.at(floodAt + 1) : QStringLiteral("all");
    if (!canRunAsOtherUsers()) {
        std::fprintf(stderr, "bench_refusedflood: needs root and setpriv\n");
        return 2;
    }
    AgentRoot root;
    // A group no machine has: nobody and the flood's users are refused, root is served.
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
    if (descriptorLimit > 0) {
        const rlimit limit { rlim_t(descriptorLimit), rlim_t(descriptorLimit) };
        if (::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr) != 0) {
            std::fprintf(stderr, "bench_refusedflood: the descriptor limit was not set\n");
            return 1;
        }
    }
    QTest::qWait(500);
    const qint64 idleKiB = residentKiB(pid);
    std::printf("service: pid %lld, descriptor limit %s, idle %lld KiB, %d descriptors\n", pid,
        descriptorLimit > 0 ? qPrintable(QString::number(descriptorLimit)) : "inherited",
        idleKiB, openDescriptors(pid));
    std::fflush(stdout);

    QStringList kinds;
    if (floods == QLatin1String("all"))
        kinds << QStringLiteral("frames") << QStringLiteral("users") << QStringLiteral("combined");
    else
        kinds << floods;
    const QStringList once = kinds;
    for (int run = 1; run < runs; ++run)
        kinds << once;
    for (const QString &kind : qAsConst(kinds)) {
        const std::vector<Sample> before = requests(port, 20);
        const QStringList parts = kind == QLatin1String("combined")
            ? QStringList { QStringLiteral("slow"), QStringLiteral("resets") }
            : QStringList { kind };
        std::vector<std::unique_ptr<QProcess>> floodProcesses;
        for (const QString &part : parts) {
            floodProcesses.emplace_back(startFlood(part, port, size));
            if (!floodProcesses.back()) {
                std::fprintf(
                    stderr, "bench_refusedflood: the %s flood did not start\n", qPrintable(part));
                return 1;
            }
        }
        const auto running = [&] {
            return std::any_of(floodProcesses.begin(), floodProcesses.end(),
                [](const std::unique_ptr<QProcess> &p) {
                    return p->state() != QProcess::NotRunning;
                });
        };
        // The flood's connections are made before the first request is timed.
        QTest::qWait(2000);
        std::vector<Sample> during;
        qint64 peakKiB = residentKiB(pid);
        int peakDescriptors = openDescriptors(pid);
        while (running()) {
            during.push_back(adminRequest(port));
            peakKiB = qMax(peakKiB, residentKiB(pid));
            peakDescriptors = qMax(peakDescriptors, openDescriptors(pid));
            QTest::qWait(100);
        }
        QStringList flooded;
        for (const std::unique_ptr<QProcess> &p : floodProcesses)
            flooded << QString::fromUtf8(p->readAllStandardOutput()).trimmed();
        floodProcesses.clear();
        QTest::qWait(5000);
        const std::vector<Sample> after = requests(port, 20);
        const qint64 afterKiB = residentKiB(pid);
        for (int i = 0; i < parts.size(); ++i) {
            const QString &part = parts.at(i);
            if (part == QLatin1String("frames"))
                std::printf("flood of %d refused connections for %d s as nobody: %s\n",
                    size.connections, size.seconds, qPrintable(flooded.at(i)));
            else if (part == QLatin1String("resets"))
                std::printf("flood of %d users whose connections are reset at once, for %d s: %s\n",
                    size.resetUsers, size.seconds, qPrintable(flooded.at(i)));
            else
                std::printf("flood of %d users x %d connections%s for %d s: %s\n", size.users,
                    size.perUser,
                    part == QLatin1String("slow") ? " sending the upgrade slowly" : "",
                    size.seconds, qPrintable(flooded.at(i)));
        }
        report("before", before);
        report("during flood", during);
        report("after", after);
        std::printf("  agent resident: idle %lld KiB, peak %lld KiB, after %lld KiB (%+lld KiB); "
                    "descriptors: peak %d, after %d\n",
            idleKiB, peakKiB, afterKiB, afterKiB - idleKiB, peakDescriptors,
            openDescriptors(pid));
        std::fflush(stdout);
    }
    root.run({ QStringLiteral("-t") });
    root.run({ QStringLiteral("-u") });
    return 0;
}
