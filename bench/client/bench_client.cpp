// bench_client [settings] [reconnect <seconds>]   (both, 60 s, without arguments)
//
// settings: 10,000 SettingsStorage::storeValue calls and the save, against a bare QSettings
//   writing the same keys and syncing, in a temporary XDG_CONFIG_HOME; median of 7 rounds,
//   for 10,000 distinct keys and for 10,000 changes of one key.
// reconnect: a WebSocketClient opened to a loopback port nobody listens on, left to
//   reconnect for the given time; prints the process CPU time per minute and as a share of
//   one core.

#include "appprofile.h"
#include "pairedtimes.h"
#include "settingsstorage.h"
#include "websocketclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

// Each timed round makes this many stores, in both the SettingsStorage and the bare QSettings
// variant.
constexpr int kStores = 10000;
constexpr int kRounds = 7;

// Runs round kRounds times, passing the round index, and returns the median time in milliseconds
// from PairedTimes.
double medianMs(const std::function<void(int)> &round)
{
    return PairedTimes::medianMs(kRounds, round);
}

// With distinct keys, i spreads over ten groups (i = 23 gives "Bench3/key23"); otherwise every
// store overwrites one fixed key.
QString keyFor(int i, bool distinct)
{
    return distinct ? QStringLiteral("Bench%1/key%2").arg(i % 10).arg(i) : QStringLiteral("ScheduleDialog/DialogSize");
}

// The round shifts the number so each round writes new values: i = 2 in round 1 gives "63"
// followed by 24 'g' bytes.
QVariant valueFor(int i, int round)
{
    return QByteArray::number(i * 31 + round) + QByteArray(24, 'g');
}

void benchSettings()
{
    const QString configDir = AppProfile::instance()->location(AppProfile::Config);
    for (const bool distinct : { true, false }) {
        // Each round frees and recreates the instance and deletes its file, so it starts from an
        // empty store rather than from the previous round's data.
        const double storage = medianMs([&](int round) {
            SettingsStorage::freeInstance();
            QFile::remove(configDir + QStringLiteral("corvane-desk.ini"));
            SettingsStorage::initInstance();
            SettingsStorage *s = SettingsStorage::instance();
            for (int i = 0; i < kStores; ++i)
                s->storeValue(keyFor(i, distinct), valueFor(i, round));
            if (!s->save())
                std::fprintf(stderr, "save failed\n");
        });
        const QString barePath = configDir + QStringLiteral("bare.ini");
        // The bare side deletes its file too and calls sync inside the round, so the disk write is
        // part of the measured time.
        const double bare = medianMs([&](int round) {
            QFile::remove(barePath);
            QSettings settings(barePath, QSettings::IniFormat);
            for (int i = 0; i < kStores; ++i)
                settings.setValue(keyFor(i, distinct), valueFor(i, round));
            settings.sync();
        });
        // A ratio above 1 means SettingsStorage took longer than bare QSettings.
        std::printf("settings, %s: SettingsStorage %.1f ms, bare QSettings %.1f ms, ratio %.2f\n",
            distinct ? "10000 distinct keys" : "10000 changes of one key", storage, bare,
            storage / bare);
        std::fflush(stdout);
    }
}

double cpuSeconds()
{
    // Adds user and system time of the whole process, so the event loop and client threads both
    // count; 1 s plus 250000 µs gives 1.25 s.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
}

void benchReconnect(int seconds)
{
    int port = 0;
    {
        // Binding port 0 yields a free loopback port; the server closes at the end of this block,
        // so connections to that port are refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    WebSocketClient client(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
    int attempts = 0;
    // Each disconnect signal counts as one failed connection attempt.
    QObject::connect(&client, &WebSocketClient::signal_statusWebsocketDisconnect, [&] { ++attempts; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The client retries inside this event loop until the timer quits it.
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    qApp->exec();
    const double cpu = cpuSeconds() - cpuBefore;
    // With 0.3 s of CPU over 60000 ms of wall time, this prints 0.3 s per minute and 0.50 % of one
    // core.
    const double minutes = wall.elapsed() / 60000.0;
    std::printf("reconnect, no service: %d attempts in %.1f s, CPU %.3f s per minute, %.2f%% of one core\n",
        attempts, wall.elapsed() / 1000.0, cpu / minutes, 100.0 * cpu / (wall.elapsed() / 1000.0));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    // These variables are set before the application and profile exist, so settings files land in
    // the temporary home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();

    const QStringList args = app.arguments().mid(1);
    const bool all = args.isEmpty();
    // With no arguments both benches run; a named bench runs alone.
    if (all || args.contains(QStringLiteral("settings")))
        benchSettings();
    if (all || args.contains(QStringLiteral("reconnect"))) {
        const int at = args.indexOf(QStringLiteral("reconnect"));
        // A missing count gives 60 s; an unparsable one gives 0, which qMax raises to 1 s.
        const int seconds = at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : 60;
        benchReconnect(qMax(1, seconds));
    }
    SettingsStorage::freeInstance();
    return 0;
}
