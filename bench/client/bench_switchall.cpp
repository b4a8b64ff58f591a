// bench_switchall: corvane-desk's schedule list against the real corvane-agent (installed and
// started as a service in a temporary system root, as the tests do) holding 1,002 schedules:
// every row selected and started ("开始"), then stopped ("停止"), as the list menu does.
//
// First the service alone: one client sends all 1,002 starts, then all stops, at once and
// counts the answers. Then per round and direction: the time from the click until every row
// of the desk reads the new state, and, while that runs, another client's new connection and
// schedule list (op 100) by a raw client on a thread of its own, started 100 ms after the
// click. Medians and maxima of the rounds (--rounds, 3 unless told).

#include "agentfixture.h"
#include "benchargs.h"
#include "benchdesk.h"
#include "daemonclient.h"
#include "gridlistwidget.h"
#include "mainwindow.h"
#include "pairedtimes.h"
#include "rawprobe.h"
#include "serviceport.h"
#include "storedschedules.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kSchedules = 1002;
constexpr int kProbeDelayMs = 100;
constexpr int kWaitMs = 300000;

bool allRowsRead(GridListWidget *list, const QString &state)
{
    QAbstractItemModel *model = list->model();
    if (model->rowCount() != kSchedules)
        return false;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 6).data().toString() != state)
            return false;
    }
    return true;
}

struct Round
{
    double deskSeconds = -1;
    double probeSeconds = -1;
};

// Clicks the action over every row and times both sides; probeSeconds stays negative when the
// probe was not served.
Round switchAll(GridListWidget *list, quint16 port, bool start)
{
    Round round;
    const QString state = start ? QStringLiteral("运行") : QStringLiteral("停止");
    list->selectAll();
    std::atomic<bool> probed { false };
    QElapsedTimer clock;
    clock.start();
    std::thread probe([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kProbeDelayMs));
        RawProbeOutcome outcome = RawProbeOutcome::TimedOut;
        const double seconds = rawScheduleListSeconds(port, kWaitMs, outcome);
        if (outcome == RawProbeOutcome::Served)
            round.probeSeconds = seconds;
        probed = true;
    });
    if (start)
        list->startSelectedItems();
    else
        list->stopSelectedItems();
    if (QTest::qWaitFor([&] { return allRowsRead(list, state); }, kWaitMs))
        round.deskSeconds = clock.nsecsElapsed() / 1e9;
    QTest::qWaitFor([&] { return probed.load(); }, kWaitMs);
    probe.join();
    return round;
}

void printFigures(const char *what, const std::vector<Round> &rounds)
{
    std::vector<double> desk;
    std::vector<double> probe;
    for (const Round &round : rounds) {
        desk.push_back(round.deskSeconds);
        probe.push_back(round.probeSeconds);
    }
    std::printf("%s: desk shows all %d rows: median %.2f s, max %.2f s; "
                "new connection + op 100 meanwhile: median %.3f s, max %.3f s\n",
        what, kSchedules, PairedTimes::median(desk), *std::max_element(desk.begin(), desk.end()),
        PairedTimes::median(probe), *std::max_element(probe.begin(), probe.end()));
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    BenchDesk::startBeforeApplication(home);
    QApplication app(argc, argv);
    BenchDesk::keepOnlyWarnings();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = qMax(1, benchArgument(app.arguments(), QStringLiteral("--rounds"), 3));

    AgentFixture agent;
    QString error;
    const QString programDir = agent.rootPath() + QStringLiteral("/opt/corvane");
    if (!QDir().mkpath(programDir)
        || !writeStoredSchedules(
            programDir, kSchedules, QStringLiteral("bench schedule"), &error)) {
        std::fprintf(stderr, "the settings file was not written: %s\n", qPrintable(error));
        return 1;
    }
    if (!agent.start(&error)) {
        std::fprintf(stderr, "the agent did not start: %s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(stderr, "agent pid %lld\n", agent.servicePid());
    {
        DaemonClient client;
        if (!client.open(quint16(agent.port()), 10000)) {
            std::fprintf(stderr, "no connection to the agent\n");
            return 1;
        }
        QStringList ids;
        const QJsonObject list = client.ask(OperateCode::ScheduleList);
        for (const QJsonValue &schedule :
            list.value(QLatin1String("p")).toObject().value(QLatin1String("data")).toArray())
            ids << schedule.toObject().value(QLatin1String("uniqueId")).toString();
        if (ids.size() != kSchedules) {
            std::fprintf(stderr, "the agent lists %d schedules\n", int(ids.size()));
            return 1;
        }
        // The service alone, before the desk connects: every start (then stop) sent at once by
        // a client that only counts the answers.
        for (const OperateCode code : { OperateCode::ScheduleStart, OperateCode::ScheduleStop }) {
            const char *what = code == OperateCode::ScheduleStart ? "starts" : "stops";
            const int before = client.texts.size();
            QElapsedTimer clock;
            clock.start();
            for (const QString &id : qAsConst(ids))
                client.send(code, QJsonObject { { "uniqueId", id } });
            QTest::qWaitFor(
                [&] {
                    return client.texts.size() >= before + ids.size()
                        || client.socket.state() != QAbstractSocket::ConnectedState;
                },
                kWaitMs);
            const int answered = client.texts.size() - before;
            if (answered < ids.size()) {
                std::printf("service alone: %d of %d %s answered, then the connection closed "
                            "after %.2f s (%s)\n",
                    answered, int(ids.size()), what, clock.nsecsElapsed() / 1e9,
                    qPrintable(client.socket.closeReason()));
                break;
            }
            std::printf("service alone: %d %s answered in %.2f s\n", int(ids.size()), what,
                clock.nsecsElapsed() / 1e9);
        }
    }
    // Back to all stopped for the desk.
    if (!agent.stopService()
        || !writeStoredSchedules(programDir, kSchedules, QStringLiteral("bench schedule"), &error)
        || !agent.startService(&error)) {
        std::fprintf(stderr, "the agent did not restart: %s\n", qPrintable(error));
        return 1;
    }

    writeServicePort(agent.port());
    MainWindow window(nullptr, QStringLiteral("bench-switchall"));
    window.resize(1100, 700);
    window.show();
    auto *list = static_cast<GridListWidget *>(window.scheduleList());
    window.tabWidget()->setCurrentWidget(list);
    if (!QTest::qWaitFor([&] { return allRowsRead(list, QStringLiteral("停止")); }, kWaitMs)) {
        std::fprintf(stderr, "the desk lists %d schedules\n", list->model()->rowCount());
        return 1;
    }

    std::vector<Round> starts;
    std::vector<Round> stops;
    for (int r = 0; r < rounds; ++r) {
        starts.push_back(switchAll(list, quint16(agent.port()), true));
        stops.push_back(switchAll(list, quint16(agent.port()), false));
        std::printf("round %d: start %.2f s (probe %.3f s), stop %.2f s (probe %.3f s)\n", r + 1,
            starts.back().deskSeconds, starts.back().probeSeconds, stops.back().deskSeconds,
            stops.back().probeSeconds);
        std::fflush(stdout);
    }
    printFigures("开始", starts);
    printFigures("停止", stops);
    return 0;
}
