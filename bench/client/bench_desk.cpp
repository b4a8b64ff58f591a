// bench_desk [start <rounds>] [reconnect <count>]   (start 7, reconnect 1000 without arguments)
//
// Both against the real corvane-agent in a temporary system root, holding 100 schedules.
// start: time from starting corvane-desk until its window is mapped (MapNotify on the root
//   window) and it is connected with the 100 schedules received (seen by a loopback relay
//   between client and service, once the answer that follows the schedule list starts),
//   against a bare QMainWindow program started the same way on the same display (an Xvfb of
//   the bench's own with a tray host) until its window is mapped; alternating pairs, min and
//   median of each side and their ratios, and the load.
// reconnect: a main window in this process whose connection a loopback relay cuts each time
//   the 100 schedules have arrived; resident memory after the first connection and after the
//   last, and the items still parked.

#include "agentfixture.h"
#include "benchsummary.h"
#include "daemonclient.h"
#include "deskstart.h"
#include "mainwindow.h"
#include "mapwatcher.h"
#include "pairedtimes.h"
#include "placeholderviews.h"
#include "xvfbdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kSchedules = 100;

bool addSchedules(AgentFixture &agent)
{
    DaemonClient client;
    if (!client.open(quint16(agent.port()), 10000))
        return false;
    for (int i = 0; i < kSchedules; ++i) {
        const QJsonObject item { { "type", 1 }, { "name", QStringLiteral("bench schedule %1").arg(i) },
            { "params", "sales" }, { "cronExpress", "0 0 3 1 1 ?" }, { "runStatus", 1 }, { "compress", 0 },
            { "hashType", "md5" } };
        const QJsonObject answer = client.request(OperateCode::ScheduleAdd, item, 20000);
        if (answer.value("p").toObject().value("status").toInt(-1) != 0)
            return false;
    }
    return true;
}

// A byte relay from a loopback port to the agent's API; cut() drops the client's side.
class Relay : public QObject
{
public:
    explicit Relay(int target) : targetPort(target)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *inner = server.nextPendingConnection()) {
                auto *outer = new QTcpSocket(inner);
                connect(inner, &QTcpSocket::readyRead, outer, [inner, outer] { outer->write(inner->readAll()); });
                connect(outer, &QTcpSocket::readyRead, inner, [this, inner, outer] {
                    const QByteArray bytes = outer->readAll();
                    inner->write(bytes);
                    // The service answers the schedule list, then the SQL Server settings:
                    // once the second starts, the whole list has been handed to the client.
                    if (bytes.contains("\"o\": 107") && !listDelivered) {
                        listDelivered = true;
                        if (onDelivered)
                            onDelivered();
                    }
                });
                connect(inner, &QTcpSocket::disconnected, inner, &QObject::deleteLater);
                connect(outer, &QTcpSocket::disconnected, inner, [inner] { inner->abort(); });
                outer->connectToHost(QHostAddress::LocalHost, quint16(targetPort));
                outer->waitForConnected(5000);
                outer->write(inner->readAll());
                current = inner;
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, quint16(AgentFixture::freePort())); }
    int port() const { return server.serverPort(); }
    void cut()
    {
        if (current)
            current->abort();
    }

private:
    QTcpServer server;
    QPointer<QTcpSocket> current;
    int targetPort;

public:
    bool listDelivered = false;
    std::function<void()> onDelivered;
};

// Starts program and returns the seconds from its start until its first window was mapped
// and, with a relay, until the relay has also passed on the schedule list; negative when that
// did not happen within a minute.
double secondsUntilMapped(
    const QString &program, const QProcessEnvironment &env, MapWatcher &watcher, Relay *relay)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process, &QProcess::readyRead, [&] { process.readAll(); });
    QEventLoop loop;
    qint64 pid = 0;
    qint64 delivered = -1;
    auto check = [&] {
        if (pid > 0 && watcher.mappedAt(pid) >= 0 && (!relay || delivered >= 0))
            loop.quit();
    };
    watcher.onMapped = [&](qint64) { check(); };
    if (relay) {
        relay->listDelivered = false;
        relay->onDelivered = [&] {
            delivered = watcher.now();
            check();
        };
    }
    const qint64 started = watcher.now();
    process.start(program, QStringList());
    pid = process.processId();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    check();
    loop.exec();
    const qint64 mapped = watcher.mappedAt(pid);
    double seconds = -1;
    if (mapped >= 0 && (!relay || delivered >= 0))
        seconds = (std::max(mapped, delivered) - started) / 1e9;
    watcher.onMapped = nullptr;
    if (relay)
        relay->onDelivered = nullptr;
    process.kill();
    process.waitForFinished(10000);
    return seconds;
}

int benchStart(AgentFixture &agent, int rounds)
{
    XvfbDisplay display;
    QString error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "no display: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir home;
    QDir().mkpath(home.filePath("runtime"));
    QFile::setPermissions(home.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("QT_LOGGING_RULES", "default.debug=true");

    // The client reaches the service through a relay that sees when the list has gone through.
    Relay relay(agent.port());
    if (!relay.listen())
        return 1;
    agent.setStoredPort(relay.port());
    MapWatcher watcher;
    if (!watcher.open(display.display())) {
        std::fprintf(stderr, "cannot watch the display's root window\n");
        return 1;
    }
    int session = 900;
    PairedTimes times(QStringLiteral(
        "start-up until mapped, corvane-desk (and connected, %1 schedules) vs bare QMainWindow")
                          .arg(kSchedules));
    std::printf("load average %s\n", qPrintable(BenchSummary::loadAverage()));
    BenchSummary summary;
    const bool ok = times.run(
        rounds,
        [&] {
            // A session of its own for each start, so no earlier instance is found.
            env.insert("XDG_SESSION_ID", QString::number(++session));
            return secondsUntilMapped(QStringLiteral(BENCH_DESK_PROGRAM), env, watcher, &relay);
        },
        [&] {
            env.insert("XDG_SESSION_ID", QString::number(++session));
            return secondsUntilMapped(QStringLiteral(BENCH_BARE_PROGRAM), env, watcher, nullptr);
        });
    summary.add(times);
    summary.print();
    std::printf("target: ratio <= 1.5 by median\n");
    agent.setStoredPort(agent.port());
    return ok ? 0 : 1;
}

long residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

int benchReconnect(AgentFixture &agent, int count)
{
    static PlaceholderViewFactory views;
    startDesk(views);
    Relay relay(agent.port());
    if (!relay.listen())
        return 1;
    agent.setStoredPort(relay.port());
    MainWindow window(nullptr, QStringLiteral("bench-desk"));
    int adds = 0;
    QObject::connect(&window, &MainWindow::signal_gridWidgetItemAdd, [&] { ++adds; });

    long afterFirst = 0;
    QElapsedTimer timer;
    timer.start();
    for (int connection = 1; connection <= count; ++connection) {
        if (!QTest::qWaitFor([&] { return adds >= connection * kSchedules; }, 30000)) {
            std::fprintf(stderr, "connection %d: %d schedules received\n", connection, adds);
            return 1;
        }
        if (connection == 1) {
            QTest::qWait(200);
            afterFirst = residentKiB();
        }
        if (connection < count)
            relay.cut();
        if (connection % 100 == 0) {
            std::printf("%d reconnections: resident %ld KiB, parked %d\n", connection, residentKiB(), window.parkedCount());
            std::fflush(stdout);
        }
    }
    QTest::qWait(200);
    const long afterAll = residentKiB();
    std::printf("memory: resident %ld KiB after the first connection, %ld KiB after %d connections (%+.1f%%), "
                "%d items still parked, %.1f s\n",
        afterFirst, afterAll, count, 100.0 * (afterAll - afterFirst) / afterFirst, window.parkedCount(),
        timer.elapsed() / 1000.0);
    agent.setStoredPort(agent.port());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool all = args.isEmpty();
    AgentFixture agent;
    QString error;
    if (!agent.start(&error) || !agent.storeSettings(&error) || !addSchedules(agent)) {
        std::fprintf(stderr, "agent: %s\n", qPrintable(error));
        return 1;
    }
    int rc = 0;
    if (all || args.value(0) == "start")
        rc |= benchStart(agent, args.value(0) == "start" ? args.value(1, "7").toInt() : 7);
    if (all || args.contains("reconnect"))
        rc |= benchReconnect(agent, args.contains("reconnect") ? args.value(args.indexOf("reconnect") + 1, "1000").toInt() : 1000);
    return rc;
}
