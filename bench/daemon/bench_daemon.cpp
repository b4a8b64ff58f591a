// Load on the local WebSocket API. The parent drives 50 clients from one event loop; the servers
// run in child processes started from a temporary copy of this program (the engine keeps its
// files beside the program): the daemon with 100 schedules and a large log, and a bare
// QWebSocketServer echo server on the same stack for comparison. Beside the in-process daemon,
// the real corvane-agent: installed and started as a service in a temporary system root (as the
// tests' agent root does), with the same 100 schedules stored through its API. Prints its
// figures.
//
// The anchor for op 100 is the same stack answering every request with a text as long as the
// op-100 reply of that server; each server and its anchor are timed in alternating pairs after
// a warm-up of each. The bare echo, answering with the request itself, stays as information.
//
//   bench_daemon [--clients N] [--requests N] [--pairs N] [--page-requests N] [--log-lines N]
//                [--flood N] [--flood-op 113|141] [--no-agent] [--parse-replies]
//                --flood 0 leaves the floods out, --no-agent the real agent
//   bench_daemon --round-trip-only [--rounds N]   one client's op-100 round trip on the real
//                                 agent, on an open connection and on a new one, by a raw client,
//                                 against an echo answering as many bytes (also part of the
//                                 default run; N round trips per figure, 200 by default)
//   bench_daemon --flood-only     only the floods (with --flood N and --log-lines N)
//   bench_daemon --starvation     20 op-112 held by a silent SQL Server, then the reply times of
//                                 ops 113, 114, 150, 151 and 115 from another client
//   bench_daemon --duplicate-keys N   resident size after N requests {"o":107,"r":[1],"r":{}},
//                                 against N requests without the repeated key
//
// Defaults: 50 clients, 400 requests each per run, 7 pairs, 20 op-113 requests each over
// 200000 log lines, two floods of 1000. SIGINT and SIGTERM stop and remove the agent service it
// installed before it exits.

#include "agentroot.h"
#include "benchargs.h"
#include "benchinterrupt.h"
#include "benchsummary.h"
#include "daemonclient.h"
#include "freeport.h"
#include "pairedtimes.h"
#include "rawprobe.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "websocketdaemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Every way out that is not success says why, on standard error.
int failed(const char *why)
{
    std::fprintf(stderr, "bench_daemon: %s\n", why);
    return 1;
}

void announce(int port)
{
    std::printf("%d\n", port);
    std::fflush(stdout);
}

// --- child side -------------------------------------------------------------------------------

// replyBytes 0: every text comes back as it is; else a fixed text of that size answers it.
int serveEcho(int replyBytes)
{
    const QString fixed(replyBytes, QLatin1Char('x'));
    QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, freePort()))
        return failed("the echo server could not listen");
    // Same socket option as the daemon, so large answers compare fairly.
    const int noDelay = 1;
    ::setsockopt(
        int(server.nativeDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    QObject::connect(&server, &QWebSocketServer::newConnection, [&server, fixed] {
        QWebSocket *socket = server.nextPendingConnection();
        QObject::connect(
            socket, &QWebSocket::textMessageReceived, socket, [socket, fixed](const QString &text) {
                socket->sendTextMessage(fixed.isEmpty() ? text : fixed);
            });
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    });
    announce(server.serverPort());
    return QCoreApplication::exec();
}

bool fillLog(int lines)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(ScheduleRecord::instance()->databasePath());
    if (!db.open())
        return false;
    QSqlQuery query(db);
    db.transaction();
    query.prepare(QStringLiteral(
        "insert into my_backup_log (level, timestamp, text, error) values (?, ?, ?, '')"));
    for (int i = 0; i < lines; ++i) {
        query.addBindValue(i % 3);
        query.addBindValue(1700000000 + i);
        query.addBindValue(QStringLiteral("backup of database %1 finished").arg(i % 97));
        if (!query.exec())
            return false;
    }
    return db.commit();
}

// The schedules both the in-process daemon and the real agent hold.
ScheduleItem benchSchedule(int i)
{
    ScheduleItem item;
    item.setName(QStringLiteral("schedule %1").arg(i));
    item.setParams(QStringLiteral("sales,stock"));
    // Once a year: none falls due while the bench runs.
    item.setCronExpress(QStringLiteral("0 30 2 1 1 ?"));
    item.setHashType(QStringLiteral("sha256"));
    // Registered with the dispatcher, as a user's schedules are.
    item.setRunStatus(true);
    return item;
}

int serveDaemon(int logLines, int sqlPort)
{
    ScheduleManager *engine = ScheduleManager::instance();
    if (sqlPort > 0) {
        MsSqlSetting setting;
        setting.instance = QStringLiteral(".");
        setting.port = sqlPort;
        setting.authType = 2;
        setting.authUser = QStringLiteral("sa");
        setting.authPassword = QStringLiteral("secret");
        // A folder of the bench's own: the settings check refuses one that others may write.
        setting.localPath = QCoreApplication::applicationDirPath() + QStringLiteral("/backups");
        QDir().mkpath(setting.localPath);
        QString message;
        if (!engine->setMsSqlSetting(setting, message)) {
            std::fprintf(stderr, "bench_daemon: SQL Server settings refused: %s\n",
                message.toUtf8().constData());
            return 1;
        }
    }
    for (int i = engine->getScheduleList().size(); i < 100; ++i) {
        QString id;
        if (!engine->addSchedule(benchSchedule(i), id, true))
            return failed("the daemon refused a schedule");
    }
    if (logLines > 0 && !fillLog(logLines))
        return failed("the daemon's log could not be filled");
    WebSocketDaemon daemon(freePort());
    if (!daemon.isListening())
        return failed("the daemon could not listen");
    announce(daemon.listenPort());
    return QCoreApplication::exec();
}

// --- parent side ------------------------------------------------------------------------------

// --parse-replies: every answer is parsed as JSON on arrival, as the tests' DaemonClient does; a
// reply of 57 KB takes the client about 1 ms, an echo's text of "x" next to nothing.
bool parseReplies = false;

struct Figures
{
    double seconds = 0;
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    qint64 answered = 0;
};

double percentile(std::vector<qint64> &values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * values.size()))] / 1e6;
}

// Clients that each send one request, wait for its answer and send the next.
Figures runClients(quint16 port, int clientCount, int requests, const QString &text)
{
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    std::vector<qint64> latencies;
    latencies.reserve(size_t(clientCount) * size_t(requests));
    int connected = 0;
    int finished = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < clientCount; ++i) {
        sockets.push_back(std::make_unique<QWebSocket>());
        QWebSocket *socket = sockets.back().get();
        auto sentAt = std::make_shared<qint64>(0);
        auto left = std::make_shared<int>(requests);
        QObject::connect(socket, &QWebSocket::connected, [&connected] { ++connected; });
        QObject::connect(socket, &QWebSocket::textMessageReceived,
            [&, socket, sentAt, left](const QString &answer) {
                if (parseReplies)
                    parseObject(answer);
                latencies.push_back(clock.nsecsElapsed() - *sentAt);
                if (--*left == 0) {
                    ++finished;
                    return;
                }
                *sentAt = clock.nsecsElapsed();
                socket->sendTextMessage(text);
            });
        socket->setProperty("start", QVariant::fromValue<void *>(sentAt.get()));
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    }
    while (connected < clientCount)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QElapsedTimer wall;
    wall.start();
    for (auto &socket : sockets) {
        *static_cast<qint64 *>(socket->property("start").value<void *>()) = clock.nsecsElapsed();
        socket->sendTextMessage(text);
    }
    while (finished < clientCount)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Figures figures;
    figures.answered = qint64(latencies.size());
    figures.seconds = wall.nsecsElapsed() / 1e9;
    figures.perSecond = latencies.size() / figures.seconds;
    figures.p50Ms = percentile(latencies, 0.50);
    figures.p99Ms = percentile(latencies, 0.99);
    return figures;
}

struct Child
{
    QProcess process;
    quint16 port = 0;

    // In a session of its own, as the service manager starts corvane-agent: where the kernel
    // schedules each session as a group (autogroup), a server sharing the clients' session
    // would get their group's turns and look faster on a loaded machine than the agent does.
    bool start(const QString &program, const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child is no group leader, so setsid(1) runs the program in this very process.
        process.start(QStringLiteral("/usr/bin/setsid"), QStringList { program } + args);
        if (!process.waitForStarted())
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(600000))
                return false;
        }
        port = quint16(process.readLine().trimmed().toUInt());
        return port > 0;
    }
    ~Child()
    {
        process.kill();
        process.waitForFinished();
    }
    // Resident memory in KiB and thread count, from /proc.
    QPair<qint64, int> usage() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        qint64 rss = 0;
        int threads = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    rss = line.mid(6).trimmed().split(' ').first().toLongLong();
                if (line.startsWith("Threads:"))
                    threads = line.mid(8).trimmed().toInt();
            }
        }
        return { rss, threads };
    }
};

void print(const char *what, const Figures &f)
{
    std::printf("%-34s %9.0f req/s   p50 %7.2f ms   p99 %7.2f ms   (%lld answers)\n", what,
        f.perSecond, f.p50Ms, f.p99Ms, static_cast<long long>(f.answered));
}

// One client sends `count` detached requests at once while a second one keeps asking for the
// schedule list, 10 ms after each answer; prints whether the agent stayed up and what its memory
// did.
void flood(Child &daemon, int count, int code)
{
    constexpr int otherPauseMs = 10;
    const auto before = daemon.usage();
    QWebSocket flooder;
    QWebSocket other;
    int floodAnswers = 0;
    int otherAnswers = 0;
    std::vector<qint64> otherLatency;
    QElapsedTimer clock;
    clock.start();
    qint64 sentAt = 0;
    const QString listRequest = requestText(OperateCode::ScheduleList, QJsonObject());
    QObject::connect(
        &flooder, &QWebSocket::textMessageReceived, [&](const QString &) { ++floodAnswers; });
    QObject::connect(&other, &QWebSocket::textMessageReceived, [&](const QString &) {
        ++otherAnswers;
        otherLatency.push_back(clock.nsecsElapsed() - sentAt);
        // Paced like a user's client, so it measures the agent's answer and does not itself
        // take the main thread from the flood.
        if (floodAnswers < count)
            QTimer::singleShot(otherPauseMs, &other, [&] {
                sentAt = clock.nsecsElapsed();
                other.sendTextMessage(listRequest);
            });
    });
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(daemon.port));
    flooder.open(url);
    other.open(url);
    while (flooder.state() != QAbstractSocket::ConnectedState
        || other.state() != QAbstractSocket::ConnectedState)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QElapsedTimer wall;
    wall.start();
    // The op-code comes from the command line.
    const QString detached = requestText(OperateCode(code), QJsonObject { { "pageSize", 20 }, { "pageNo", 1 } });
    for (int i = 0; i < count; ++i)
        flooder.sendTextMessage(detached);
    sentAt = clock.nsecsElapsed();
    other.sendTextMessage(listRequest);
    qint64 peakRss = 0;
    int peakThreads = 0;
    QElapsedTimer sample;
    sample.start();
    while (floodAnswers < count && daemon.process.state() == QProcess::Running
        && wall.elapsed() < 1800000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (sample.elapsed() >= 20) {
            const auto now = daemon.usage();
            peakRss = std::max(peakRss, now.first);
            peakThreads = std::max(peakThreads, now.second);
            sample.restart();
        }
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    QThread::msleep(2000);
    QCoreApplication::processEvents();
    const auto after = daemon.usage();
    QThread::msleep(28000);
    const auto settled = daemon.usage();
    std::printf("flood of %d detached op-%d requests: %d answered in %.1f s, agent %s\n", count,
        code, floodAnswers, seconds,
        daemon.process.state() == QProcess::Running ? "still running" : "GONE");
    std::printf("  other client meanwhile: %d op-100 answers, p50 %.2f ms, p99 %.2f ms\n",
        otherAnswers, percentile(otherLatency, 0.5), percentile(otherLatency, 0.99));
    std::printf("  agent RSS: before %lld KiB, peak %lld KiB, 2 s after %lld KiB, 30 s after %lld "
                "KiB; threads: before %d, peak %d, after %d\n",
        static_cast<long long>(before.first), static_cast<long long>(peakRss),
        static_cast<long long>(after.first), static_cast<long long>(settled.first), before.second,
        peakThreads, after.second);
}

// Waits for the next text frame of socket; its time in ms, or -1 after timeoutMs.
double replyTime(QWebSocket &socket, const QString &text, int timeoutMs)
{
    bool answered = false;
    const auto connection = QObject::connect(
        &socket, &QWebSocket::textMessageReceived, [&answered](const QString &) { answered = true; });
    QElapsedTimer timer;
    timer.start();
    socket.sendTextMessage(text);
    while (!answered && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(connection);
    return answered ? timer.nsecsElapsed() / 1e6 : -1;
}

bool openSocket(QWebSocket &socket, quint16 port)
{
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::ConnectedState && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return socket.state() == QAbstractSocket::ConnectedState;
}

int starvation(const QString &program)
{
    // Accepts the driver's connections and never answers; the kernel completes the handshake.
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost, 0))
        return failed("the silent SQL Server could not listen");
    Child daemon;
    if (!daemon.start(program,
            { QStringLiteral("--serve-daemon"), QStringLiteral("--log-lines"),
                QStringLiteral("1000"), QStringLiteral("--sql-port"),
                QString::number(silent.serverPort()) }))
        return failed("the daemon did not start");
    QWebSocket stuck;
    QWebSocket other;
    if (!openSocket(stuck, daemon.port) || !openSocket(other, daemon.port))
        return failed("the daemon did not take the two clients");
    for (int i = 0; i < 20; ++i)
        stuck.sendTextMessage(requestText(OperateCode::DatabaseList, QJsonObject()));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    std::printf("20 op-112 requests held by a silent SQL Server; replies to another client:\n");
    const QJsonObject page { { "pageSize", 20 }, { "pageNo", 1 } };
    const QList<QPair<OperateCode, QJsonValue>> asks { { OperateCode::LogPage, page },
        { OperateCode::RecordViewPage, page },
        { OperateCode::LogDelete, QJsonObject { { "id", QJsonArray { 999999 } } } },
        { OperateCode::RecordViewDelete, QJsonObject { { "id", QJsonArray { 999999 } } } },
        { OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", "none" } } } };
    for (const auto &ask : asks) {
        const double ms = replyTime(other, requestText(ask.first, ask.second), 20000);
        if (ms < 0)
            std::printf("  op-%d: no reply within 20 s\n", int(ask.first));
        else
            std::printf("  op-%d: %.1f ms\n", int(ask.first), ms);
    }
    return 0;
}

int duplicateKeys(const QString &program, int count)
{
    Child daemon;
    if (!daemon.start(program, { QStringLiteral("--serve-daemon") }))
        return failed("the daemon did not start");
    QWebSocket socket;
    if (!openSocket(socket, daemon.port))
        return failed("the daemon did not take the client");
    const QString list = requestText(OperateCode::ScheduleList, QJsonObject());
    auto send = [&](const QString &text) {
        // In batches, each closed by a schedule list: inline requests are answered in order.
        for (int sent = 0; sent < count; sent += 1000) {
            for (int i = 0; i < 1000 && sent + i < count; ++i)
                socket.sendTextMessage(text);
            if (replyTime(socket, list, 600000) < 0)
                return false;
        }
        return true;
    };
    // Warm up the heap with the same number of ordinary requests first.
    if (!send(QStringLiteral("{\"o\":107,\"r\":{}}")))
        return failed("the daemon stopped answering");
    const qint64 before = daemon.usage().first;
    if (!send(QStringLiteral("{\"o\":107,\"r\":{}}")))
        return failed("the daemon stopped answering");
    const qint64 plain = daemon.usage().first;
    if (!send(QStringLiteral("{\"o\":107,\"r\":[1],\"r\":{}}")))
        return failed("the daemon stopped answering");
    const qint64 repeated = daemon.usage().first;
    std::printf("%d requests {\"o\":107,\"r\":{}}: RSS %lld -> %lld KiB (%+lld KiB)\n", count,
        static_cast<long long>(before), static_cast<long long>(plain),
        static_cast<long long>(plain - before));
    std::printf("%d requests {\"o\":107,\"r\":[1],\"r\":{}}: RSS %lld -> %lld KiB (%+lld KiB, "
                "%.0f bytes per request)\n",
        count, static_cast<long long>(plain), static_cast<long long>(repeated),
        static_cast<long long>(repeated - plain), (repeated - plain) * 1024.0 / count);
    return 0;
}

// Op 100 of one server against the echo answering as many bytes: pairs added one at a time, so
// that the pairs of two servers can alternate.
class ListComparison
{
public:
    ListComparison(const char *server, quint16 port, quint16 echoPort, int replyLength, int clients,
        int requests)
        : times(QStringLiteral("op-100 of the %1 vs echo answering %2 bytes, %3 requests")
                    .arg(QLatin1String(server))
                    .arg(replyLength)
                    .arg(qint64(clients) * requests))
        , server(server)
        , port(port)
        , echoPort(echoPort)
        , replyLength(replyLength)
        , clients(clients)
        , requests(requests)
    { }

    void runPair(int pair, const QString &list)
    {
        const QByteArray listed = QStringLiteral("op-100 schedule list, %1").arg(server).toUtf8();
        const QByteArray echoed
            = QStringLiteral("echo answering %1 bytes").arg(replyLength).toUtf8();
        Figures ours;
        Figures anchor;
        PairedTimes::inPairOrder(
            pair,
            [&] {
                ours = runClients(port, clients, requests, list);
                print(listed.constData(), ours);
            },
            [&] {
                anchor = runClients(echoPort, clients, requests, list);
                print(echoed.constData(), anchor);
            });
        times.add(ours.seconds, anchor.seconds);
        oursP50.push_back(ours.p50Ms);
        anchorP50.push_back(anchor.p50Ms);
    }

    // The median p50 latency in ms.
    double p50Ms() const { return PairedTimes::median(oursP50); }
    double anchorP50Ms() const { return PairedTimes::median(anchorP50); }

    void printRatios() const
    {
        std::printf("op-100 of the %s / same-size echo: throughput %.2f, p50 latency %.2f (%.3f "
                    "ms against %.3f ms, %.3f ms more a request; medians of %d pairs)\n",
            server, times.anchorMedian() / times.oursMedian(), p50Ms() / anchorP50Ms(), p50Ms(),
            anchorP50Ms(), p50Ms() - anchorP50Ms(), times.pairs());
    }

    PairedTimes times;

private:
    const char *server;
    quint16 port;
    quint16 echoPort;
    int replyLength;
    int clients;
    int requests;
    std::vector<double> oursP50;
    std::vector<double> anchorP50;
};

// corvane-agent as its users run it: installed and started as a service in a system root of
// its own, as the tests' agent root does, holding the same schedules, stored through its API.
// The root is made when the agent starts, so the children started before keep the bench's root.
// One client's round trip as the desk meets it, timed by the raw client (no event loop of the
// bench's in the way): op 100 on a connection kept open, and a new connection with its
// handshake and one op 100, each against an echo answering as many bytes. A figure is the
// median of `rounds` round trips; the pairs alternate which side goes first.
class RoundTrips
{
public:
    RoundTrips(quint16 port, quint16 echoPort, int replyLength, int rounds)
        : open(QStringLiteral("one client's op-100 round trip on an open connection, "
                              "corvane-agent vs echo answering %1 bytes (median of %2)")
                   .arg(replyLength)
                   .arg(rounds))
        , fresh(QStringLiteral("one client's new connection + op-100, corvane-agent vs echo "
                               "answering %1 bytes (median of %2)")
                    .arg(replyLength)
                    .arg(rounds))
        , port(port)
        , echoPort(echoPort)
        , rounds(rounds)
    { }

    // False, with why set, when a request was not answered.
    bool runPair(int pair, QString &why)
    {
        double ours[2] = { 0, 0 };
        double anchor[2] = { 0, 0 };
        bool ok = true;
        PairedTimes::inPairOrder(
            pair, [&] { ok = measure(port, ours, why) && ok; },
            [&] { ok = measure(echoPort, anchor, why) && ok; });
        open.add(ours[0], anchor[0]);
        fresh.add(ours[1], anchor[1]);
        return ok;
    }

    PairedTimes open;
    PairedTimes fresh;

private:
    // Medians in seconds of the open connection's round trips and of the new connections.
    bool measure(quint16 to, double medians[2], QString &why)
    {
        const QByteArray request = rawScheduleListRequest();
        RawProbeOutcome outcome = RawProbeOutcome::TimedOut;
        RawWebSocket kept(10000);
        QByteArray reply;
        if (!kept.open(to, outcome) || !kept.ask(request, reply, outcome)) {
            why = QStringLiteral("port %1 did not serve a kept connection").arg(to);
            return false;
        }
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            if (!kept.ask(request, reply, outcome)) {
                why = QStringLiteral("port %1 stopped answering on a kept connection").arg(to);
                return false;
            }
            times.push_back(double(timer.nsecsElapsed()) / 1e9);
        }
        medians[0] = PairedTimes::median(times);
        times.clear();
        // The echo's answer is no schedule list: only an answer is asked for here.
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            RawWebSocket fresh(10000);
            if (!fresh.open(to, outcome) || !fresh.ask(request, reply, outcome)) {
                why = QStringLiteral("port %1 did not serve new connection %2 (%3)")
                          .arg(to)
                          .arg(i + 1)
                          .arg(outcome == RawProbeOutcome::TimedOut ? "timed out" : "refused");
                return false;
            }
            times.push_back(double(timer.nsecsElapsed()) / 1e9);
        }
        medians[1] = PairedTimes::median(times);
        return true;
    }

    quint16 port;
    quint16 echoPort;
    int rounds;
};

// The round trips of one client, warmed up once, in pairs; false (said why) when one failed.
bool roundTrips(
    quint16 port, quint16 echoPort, int replyLength, int pairs, int rounds, BenchSummary &summary)
{
    RoundTrips trips(port, echoPort, replyLength, rounds);
    QString why;
    if (!trips.runPair(0, why)) {
        std::fprintf(stderr, "bench_daemon: %s\n", qPrintable(why));
        return false;
    }
    RoundTrips timed(port, echoPort, replyLength, rounds);
    for (int pair = 0; pair < pairs; ++pair) {
        if (!timed.runPair(pair, why)) {
            std::fprintf(stderr, "bench_daemon: %s\n", qPrintable(why));
            return false;
        }
        std::printf("round trips after pair %d (medians so far): open %.3f / %.3f ms, new "
                    "connection %.3f / %.3f ms\n",
            pair + 1, timed.open.oursMedian() * 1000, timed.open.anchorMedian() * 1000,
            timed.fresh.oursMedian() * 1000, timed.fresh.anchorMedian() * 1000);
    }
    summary.add(timed.open);
    summary.add(timed.fresh);
    return true;
}

class RealAgent
{
public:
    ~RealAgent()
    {
        for (const int id : undo)
            BenchInterrupt::forget(id);
        if (root && root->isServiceRunning()) {
            root->run({ QStringLiteral("-t") });
            root->run({ QStringLiteral("-u") });
        }
    }

    bool start(int schedules)
    {
        root = std::make_unique<AgentRoot>();
        if (!root->isValid())
            return false;
        // Newest first on an interrupt: stop, remove, then the root's folder.
        const std::string agent = root->agent().toStdString();
        const std::string where = "CORVANE_SYSTEM_ROOT=" + root->path().toStdString();
        undo = { BenchInterrupt::onInterrupt({ "/bin/rm", "-rf", root->path().toStdString() }),
            BenchInterrupt::onInterrupt({ agent, "-u" }, { where }),
            BenchInterrupt::onInterrupt({ agent, "-t" }, { where }) };
        if (root->run({ QStringLiteral("-i") }).exitCode != 0 || root->run({}).exitCode != 0
            || !root->waitForState(SERVICE_RUNNING, 30000)
            || !QTest::qWaitFor([&] { return root->storedPort() != 0; }, 30000))
            return false;
        port = quint16(root->storedPort());
        DaemonClient client;
        if (!client.open(port, 10000))
            return false;
        for (int i = 0; i < schedules; ++i) {
            const QJsonObject added
                = client.ask(OperateCode::ScheduleAdd, benchSchedule(i).toJson())
                      .value(QStringLiteral("p"))
                      .toObject();
            if (added.value(QStringLiteral("status")).toInt(-1) != 0)
                return false;
        }
        return true;
    }

    quint16 port = 0;

private:
    std::unique_ptr<AgentRoot> root;
    std::vector<int> undo;
};

// The size in bytes of the answer to text.
int replyBytes(quint16 port, const QString &text)
{
    QWebSocket probe;
    int length = 0;
    QObject::connect(&probe, &QWebSocket::connected, [&] { probe.sendTextMessage(text); });
    QObject::connect(&probe, &QWebSocket::textMessageReceived,
        [&](const QString &answer) { length = answer.toUtf8().size(); });
    probe.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QElapsedTimer timer;
    timer.start();
    while (length == 0 && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return length;
}

// Whether the kernel schedules each session as a group (autogroup).
QByteArray sessionGroups()
{
    QFile setting(QStringLiteral("/proc/sys/kernel/sched_autogroup_enabled"));
    if (!setting.open(QIODevice::ReadOnly))
        return "unknown";
    return setting.readAll().trimmed() == "1" ? "yes" : "no";
}

// A server in a session of its own no longer ends with the bench's terminal: it ends with the
// bench.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--serve-echo"))
        || args.contains(QStringLiteral("--serve-daemon")))
        endWithParent();
    if (args.contains(QStringLiteral("--serve-echo")))
        return serveEcho(benchArgument(args, QStringLiteral("--reply-bytes"), 0));
    if (args.contains(QStringLiteral("--serve-daemon")))
        return serveDaemon(benchArgument(args, QStringLiteral("--log-lines"), 0),
            benchArgument(args, QStringLiteral("--sql-port"), 0));

    BenchInterrupt::install("bench_daemon");
    const int clients = benchArgument(args, QStringLiteral("--clients"), 50);
    const int requests = benchArgument(args, QStringLiteral("--requests"), 400);
    const int pairs = qMax(1, benchArgument(args, QStringLiteral("--pairs"), 7));
    const int pageRequests = benchArgument(args, QStringLiteral("--page-requests"), 20);
    const int logLines = benchArgument(args, QStringLiteral("--log-lines"), 200000);
    const int floodCount = benchArgument(args, QStringLiteral("--flood"), 1000);
    const bool withAgent = !args.contains(QStringLiteral("--no-agent"));
    parseReplies = args.contains(QStringLiteral("--parse-replies"));

    QTemporaryDir work;
    BenchInterrupt::onInterrupt({ "/bin/rm", "-rf", work.path().toStdString() });
    const QString program = work.filePath(QStringLiteral("bench_daemon"));
    if (!QFile::copy(app.applicationFilePath(), program))
        return failed("this program could not be copied into its work folder");
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(work.filePath(QStringLiteral("root"))));
    QDir().mkpath(work.filePath(QStringLiteral("root")));
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    if (args.contains(QStringLiteral("--starvation")))
        return starvation(program);
    if (args.contains(QStringLiteral("--duplicate-keys")))
        return duplicateKeys(program, benchArgument(args, QStringLiteral("--duplicate-keys"), 100000));

    if (args.contains(QStringLiteral("--flood-only"))) {
        std::printf("floods over %d log lines; load average %s\n", logLines,
            qPrintable(BenchSummary::loadAverage()));
        Child daemon;
        if (!daemon.start(program,
                { QStringLiteral("--serve-daemon"), QStringLiteral("--log-lines"),
                    QString::number(logLines) }))
            return failed("the daemon did not start");
        const int floodOp = benchArgument(args, QStringLiteral("--flood-op"), 113);
        flood(daemon, floodCount, floodOp);
        flood(daemon, floodCount, floodOp);
        return 0;
    }

    const int rounds = qMax(1, benchArgument(args, QStringLiteral("--rounds"), 200));
    if (args.contains(QStringLiteral("--round-trip-only"))) {
        std::printf("one client's round trips on corvane-agent, %d pairs of %d rounds; load "
                    "average %s; sessions scheduled as groups: %s\n",
            pairs, rounds, qPrintable(BenchSummary::loadAverage()), sessionGroups().constData());
        RealAgent agent;
        if (!agent.start(100))
            return failed("corvane-agent did not start as a service");
        const QString list = requestText(OperateCode::ScheduleList, QJsonObject());
        const int agentReplyLength = replyBytes(agent.port, list);
        Child agentEcho;
        if (agentReplyLength == 0
            || !agentEcho.start(program,
                { QStringLiteral("--serve-echo"), QStringLiteral("--reply-bytes"),
                    QString::number(agentReplyLength) }))
            return failed("the agent's echo server did not start");
        BenchSummary summary;
        if (!roundTrips(agent.port, agentEcho.port, agentReplyLength, pairs, rounds, summary))
            return 1;
        summary.print();
        return 0;
    }

    BenchSummary summary;
    std::printf("%d clients x %d requests per run, %d pairs; op-100 with 100 schedules stored; "
                "op-113 over %d log lines; load average %s; sessions scheduled as groups: %s\n",
        clients, requests, pairs, logLines, qPrintable(BenchSummary::loadAverage()),
        sessionGroups().constData());
    const QString list = requestText(OperateCode::ScheduleList, QJsonObject());
    Child echo;
    if (!echo.start(program, { QStringLiteral("--serve-echo") }))
        return failed("the echo server did not start");
    Child daemon;
    QElapsedTimer setup;
    setup.start();
    if (!daemon.start(program,
            { QStringLiteral("--serve-daemon"), QStringLiteral("--log-lines"),
                QString::number(logLines) }))
        return failed("the daemon did not start");
    std::printf("(daemon ready with its store in %.1f s)\n", setup.elapsed() / 1000.0);
    // The same stack answering with a text as long as the list's reply.
    const int replyLength = replyBytes(daemon.port, list);
    Child sizedEcho;
    if (replyLength == 0
        || !sizedEcho.start(program,
            { QStringLiteral("--serve-echo"), QStringLiteral("--reply-bytes"),
                QString::number(replyLength) }))
        return failed("the sized echo server did not start");
    // The agent's list carries what its dispatcher set, so its echo is sized on its own answer.
    RealAgent agent;
    Child agentEcho;
    int agentReplyLength = 0;
    if (withAgent) {
        QElapsedTimer agentSetup;
        agentSetup.start();
        if (!agent.start(100)) {
            std::fprintf(stderr,
                "bench_daemon: corvane-agent did not start as a service "
                "(--no-agent leaves it out)\n");
            return 1;
        }
        agentReplyLength = replyBytes(agent.port, list);
        if (agentReplyLength == 0
            || !agentEcho.start(program,
                { QStringLiteral("--serve-echo"), QStringLiteral("--reply-bytes"),
                    QString::number(agentReplyLength) }))
            return failed("the agent's echo server did not start");
        std::printf("(corvane-agent running as a service with 100 schedules in %.1f s)\n",
            agentSetup.elapsed() / 1000.0);
    }

    // Warm-up: connections, allocators and caches of every server before anything is timed.
    const int warmRequests = qMax(1, requests / 4);
    runClients(echo.port, clients, warmRequests, list);
    runClients(daemon.port, clients, warmRequests, list);
    runClients(sizedEcho.port, clients, warmRequests, list);
    if (withAgent) {
        runClients(agent.port, clients, warmRequests, list);
        runClients(agentEcho.port, clients, warmRequests, list);
    }

    const Figures echoed = runClients(echo.port, clients, requests, list);
    print("bare echo server (information)", echoed);
    // The pairs of the in-process daemon and of the agent alternate, so that a change of the
    // machine's load falls on both.
    ListComparison inProcess(
        "in-process daemon", daemon.port, sizedEcho.port, replyLength, clients, requests);
    std::unique_ptr<ListComparison> real;
    if (withAgent)
        real = std::make_unique<ListComparison>(
            "corvane-agent", agent.port, agentEcho.port, agentReplyLength, clients, requests);
    for (int pair = 0; pair < pairs; ++pair) {
        inProcess.runPair(pair, list);
        if (real)
            real->runPair(pair, list);
    }
    inProcess.printRatios();
    summary.add(inProcess.times, double(clients) * requests, QStringLiteral("req"));
    if (real) {
        real->printRatios();
        summary.add(real->times, double(clients) * requests, QStringLiteral("req"));
        std::printf("corvane-agent / in-process daemon, each over its echo: %.2f / %.2f\n",
            real->times.ratio(), inProcess.times.ratio());
    }

    if (withAgent
        && !roundTrips(agent.port, agentEcho.port, agentReplyLength, pairs, rounds, summary))
        return 1;

    const Figures paged = runClients(daemon.port, clients, pageRequests,
        requestText(OperateCode::LogPage,
            QJsonObject { { "pageSize", 100 }, { "pageNo", 50 }, { "orderField", "id" },
                { "orderType", 1 }, { "filter", "" } }));
    print("op-113 log page (100 lines)", paged);
    const Figures echoSecond = runClients(echo.port, clients, requests, list);
    print("bare echo server, again (information)", echoSecond);

    const int floodOp = benchArgument(args, QStringLiteral("--flood-op"), 113);
    if (floodCount > 0) {
        flood(daemon, floodCount, floodOp);
        flood(daemon, floodCount, floodOp);
    }
    summary.print();
    return 0;
}
