// Who runs a due schedule and how often: the built corvane-agent installed as a real service in
// a temporary system root, with command processes started beside it or after it was stopped,
// its wall clock set back and forward by a shim preloaded into the agent alone, and a restart
// whose stored port is still held for a moment. The runs are counted from the start lines in
// the record store. The test functions run in order and share one service.

#include "agentroot.h"
#include "daemonclient.h"
#include "framecode.h"

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;
// Due every three seconds: a due time is a multiple of three in seconds since 1970.
const QString kFrequent = QStringLiteral("every three seconds");
const QString kDaily = QStringLiteral("daily at three");
constexpr qint64 kDay = 24 * 60 * 60;

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

QJsonObject dataOf(const QJsonObject &frame)
{
    return frame.value("p").toObject().value("data").toObject();
}

} // namespace

class TestAgentSchedules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void nextDueTimeIsStoredAfterARun();
    void commandProcessesRunNoSchedule_data();
    void commandProcessesRunNoSchedule();
    void setClockRunsADueTimeOnce();
    void restartWaitsForItsPortToBeFreed_data();
    void restartWaitsForItsPortToBeFreed();

private:
    bool startService(const QProcessEnvironment &environment);
    bool connectClient();
    // The record store's times of the start lines of the schedule's scheduled runs, by the
    // clock of the process that ran them.
    QList<qint64> runStarts(const QString &name);
    QJsonObject listed(const QString &uniqueId);
    QString addSchedule(const QString &name, const QString &cron);
    void setAgentClock(qint64 offsetSeconds);

    AgentRoot root;
    QTemporaryDir scratch;
    std::unique_ptr<DaemonClient> client;
    QString frequentId;
    QString offsetFile;
    int port = 0;
};

void TestAgentSchedules::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(scratch.isValid());
    qputenv("CORVANE_ADMIN_GROUP", QByteArrayLiteral("corvane-test-schedules"));
    offsetFile = scratch.filePath(QStringLiteral("clock-offset"));
    setAgentClock(0);
    QCOMPARE(root.run({ "-i" }).exitCode, 0);
    QVERIFY(startService(QProcessEnvironment::systemEnvironment()));
    QTRY_VERIFY_WITH_TIMEOUT(root.storedPort() != 0, kWaitMs);
    port = root.storedPort();
    QVERIFY(connectClient());
    // No SQL Server is set up: each run fails at once, after its start line.
    frequentId = addSchedule(kFrequent, QStringLiteral("*/3 * * * * ?"));
    QVERIFY(!frequentId.isEmpty());
}

void TestAgentSchedules::cleanupTestCase()
{
    client.reset();
    root.run({ "-t" });
    root.run({ "-u" });
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

bool TestAgentSchedules::startService(const QProcessEnvironment &environment)
{
    QProcess start;
    start.setProcessEnvironment(environment);
    start.setWorkingDirectory(root.path());
    start.start(root.agent(), QStringList());
    start.closeWriteChannel();
    return start.waitForFinished(kWaitMs) && start.exitCode() == 0
        && root.waitForState(SERVICE_RUNNING, kWaitMs);
}

bool TestAgentSchedules::connectClient()
{
    client = std::make_unique<DaemonClient>();
    return QTest::qWaitFor([this] { return client->open(quint16(port), 1000); }, kWaitMs);
}

QList<qint64> TestAgentSchedules::runStarts(const QString &name)
{
    QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("probe"))
        ? QSqlDatabase::database(QStringLiteral("probe"))
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    db.setDatabaseName(root.programDir() + QStringLiteral("/storage_db1.sqlite3"));
    QList<qint64> starts;
    if (!db.open())
        return starts;
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("select timestamp from my_backup_log where text like ? order by id"));
    query.addBindValue(QStringLiteral("执行任务名 %1 开始备份，触发方式 定时%").arg(name));
    if (query.exec()) {
        while (query.next())
            starts.append(query.value(0).toLongLong());
    }
    query.finish();
    db.close();
    return starts;
}

QJsonObject TestAgentSchedules::listed(const QString &uniqueId)
{
    const QJsonArray list
        = client->ask(OperateCode::ScheduleList, 0).value("p").toObject().value("data").toArray();
    for (const QJsonValue &item : list) {
        if (item.toObject().value("uniqueId").toString() == uniqueId)
            return item.toObject();
    }
    return {};
}

QString TestAgentSchedules::addSchedule(const QString &name, const QString &cron)
{
    const QJsonObject item { { "type", 1 }, { "name", name }, { "params", "sales" },
        { "cronExpress", cron }, { "runStatus", 1 }, { "compress", 0 }, { "hashType", "" } };
    return dataOf(client->ask(OperateCode::ScheduleAdd, item)).value("uniqueId").toString();
}

void TestAgentSchedules::setAgentClock(qint64 offsetSeconds)
{
    QSaveFile file(offsetFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(offsetSeconds));
    QVERIFY(file.commit());
}

void TestAgentSchedules::nextDueTimeIsStoredAfterARun()
{
    const int before = runStarts(kFrequent).size();
    QTRY_VERIFY_WITH_TIMEOUT(runStarts(kFrequent).size() > before, kWaitMs);
    const qint64 ran = runStarts(kFrequent).last();
    // The schedule list shows the next due time while and after the run, not none.
    const qint64 next = qint64(listed(frequentId).value("runNextTime").toDouble());
    QVERIFY2(next >= ran && next <= now() + 3, qPrintable(QString::number(next)));
    QCOMPARE(next % 3, qint64(0));
}

void TestAgentSchedules::commandProcessesRunNoSchedule_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("stopsTheService");
    QTest::newRow("-v -show beside the running service") << QStringList { "-v", "-show" } << false;
    QTest::newRow("-f -show beside the running service") << QStringList { "-f", "-show" } << false;
    QTest::newRow("-t -show: stops the service, then waits for Enter")
        << QStringList { "-t", "-show" } << true;
}

// As "(sleep 10) | corvane-agent -v -show": the command waits for Enter with its engine open,
// and the due times meanwhile run once each, in the service alone.
void TestAgentSchedules::commandProcessesRunNoSchedule()
{
    QFETCH(QStringList, switches);
    QFETCH(bool, stopsTheService);
    const int before = runStarts(kFrequent).size();
    QTRY_VERIFY_WITH_TIMEOUT(runStarts(kFrequent).size() > before, kWaitMs);

    const qint64 from = now();
    QProcess command;
    command.setWorkingDirectory(root.path());
    command.start(root.agent(), switches);
    QVERIFY(command.waitForStarted());
    qint64 stoppedAt = 0;
    if (stopsTheService) {
        QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
        stoppedAt = now();
    }
    QTest::qWait(10000);
    const qint64 until = now();
    QCOMPARE(command.state(), QProcess::Running);
    command.closeWriteChannel();
    QVERIFY(command.waitForFinished(kWaitMs));
    QCOMPARE(command.exitCode(), 0);
    // A run that began just now has its start line by then.
    QTest::qWait(500);

    QMap<qint64, int> runsPerDueTime;
    for (const qint64 start : runStarts(kFrequent)) {
        if (start >= from)
            ++runsPerDueTime[start / 3];
        QVERIFY2(!stopsTheService || start <= stoppedAt,
            qPrintable(
                QStringLiteral("a run at %1, after the stop at %2").arg(start).arg(stoppedAt)));
    }
    if (stopsTheService)
        return;
    for (qint64 dueTime = from / 3 + 1; dueTime < until / 3; ++dueTime)
        QVERIFY2(runsPerDueTime.value(dueTime) == 1,
            qPrintable(QStringLiteral("%1 runs at %2")
                           .arg(runsPerDueTime.value(dueTime))
                           .arg(dueTime * 3)));
}

void TestAgentSchedules::setClockRunsADueTimeOnce()
{
    client.reset();
    if (root.state() != SERVICE_STOPPED) {
        QCOMPARE(root.run({ "-t" }).exitCode, 0);
        QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    }
    // The agent's clock reads twelve seconds before the next 03:00 UTC; the test's own runs on.
    const qint64 start = now();
    qint64 threeOClock = start / kDay * kDay + 3 * 60 * 60;
    if (threeOClock <= start + 60)
        threeOClock += kDay;
    qint64 offset = threeOClock - 12 - start;
    setAgentClock(offset);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CLOCK_SHIM));
    environment.insert(QStringLiteral("CORVANE_CLOCK_OFFSET_FILE"), offsetFile);
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    QVERIFY(startService(environment));
    QVERIFY(connectClient());
    QCOMPARE(client->ask(OperateCode::ScheduleStop, QJsonObject { { "uniqueId", frequentId } })
                 .value("p")
                 .toObject()
                 .value("status")
                 .toInt(),
        0);
    const QString dailyId = addSchedule(kDaily, QStringLiteral("0 0 3 * * ?"));
    QVERIFY(!dailyId.isEmpty());
    QCOMPARE(qint64(listed(dailyId).value("runNextTime").toDouble()), threeOClock);

    QTRY_COMPARE_WITH_TIMEOUT(runStarts(kDaily).size(), 1, kWaitMs);
    QCOMPARE(qint64(listed(dailyId).value("runNextTime").toDouble()), threeOClock + kDay);

    // Set back 5 s, just after 03:00: the agent's clock passes 03:00 again, and it does not run.
    offset -= 5;
    setAgentClock(offset);
    QTest::qWait(7000);
    QCOMPARE(runStarts(kDaily).size(), 1);

    // Set back 10 min: the dispatcher keeps tomorrow's time (an update of the running schedule
    // with the same expression reads it), and today's 03:00 stays run.
    offset -= 600;
    setAgentClock(offset);
    QTest::qWait(1500);
    QJsonObject same = listed(dailyId);
    same.insert("runStatus", 1);
    const QJsonObject updated
        = client->ask(OperateCode::ScheduleUpdate, same).value("p").toObject();
    QCOMPARE(updated.value("status").toInt(), 0);
    QCOMPARE(qint64(updated.value("data").toObject().value("runNextTime").toDouble()),
        threeOClock + kDay);
    QCOMPARE(runStarts(kDaily).size(), 1);

    // Set forward past tomorrow's 03:00: that time runs once, at once, and the next is the day
    // after.
    offset += kDay + 900;
    setAgentClock(offset);
    QTRY_COMPARE_WITH_TIMEOUT(runStarts(kDaily).size(), 2, 5000);
    QTest::qWait(3000);
    QCOMPARE(runStarts(kDaily).size(), 2);
    QCOMPARE(qint64(listed(dailyId).value("runNextTime").toDouble()), threeOClock + 2 * kDay);

    QString message;
    QCOMPARE(client->ask(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", dailyId } })
                 .value("p")
                 .toObject()
                 .value("status")
                 .toInt(),
        0);
    client.reset();
    QCOMPARE(root.run({ "-t" }).exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    setAgentClock(0);
}

void TestAgentSchedules::restartWaitsForItsPortToBeFreed_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<bool>("keepsThePort");
    QTest::newRow("held 2 s, as by a process still ending") << 2000 << true;
    QTest::newRow("held for good: another port after a few seconds") << -1 << false;
}

// A restart: the service stopped, and its port still held when the new process starts.
void TestAgentSchedules::restartWaitsForItsPortToBeFreed()
{
    QFETCH(int, heldMs);
    QFETCH(bool, keepsThePort);
    client.reset();
    if (root.state() != SERVICE_STOPPED) {
        QCOMPARE(root.run({ "-t" }).exitCode, 0);
        QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    }
    QCOMPARE(root.storedPort(), port);
    const int logMark = root.serviceLog().size();
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(port)));
    if (heldMs > 0)
        QTimer::singleShot(heldMs, &holder, [&holder] { holder.close(); });

    QElapsedTimer started;
    started.start();
    QVERIFY(startService(QProcessEnvironment::systemEnvironment()));
    const QRegularExpression listening(QStringLiteral("====Listen port (\\d+) \r\n"));
    QRegularExpressionMatch line;
    QVERIFY(QTest::qWaitFor(
        [&] {
            line = listening.match(root.serviceLog().mid(logMark));
            return line.hasMatch();
        },
        kWaitMs));
    const qint64 tookMs = started.elapsed();
    const int listened = line.captured(1).toInt();
    if (keepsThePort) {
        QCOMPARE(listened, port);
        QCOMPARE(root.storedPort(), port);
        QVERIFY2(!root.serviceLog().mid(logMark).contains(QLatin1String("cannot listen")),
            qPrintable(root.serviceLog().mid(logMark)));
    } else {
        QVERIFY(listened != port);
        QTRY_COMPARE_WITH_TIMEOUT(root.storedPort(), listened, kWaitMs);
        // The wait is bounded: a port that stays taken costs a few seconds, no more.
        QVERIFY2(tookMs < 12000, qPrintable(QString::number(tookMs)));
        port = listened;
    }
    QVERIFY(connectClient());
    QCOMPARE(
        client->ask(OperateCode::ScheduleList, 0).value("p").toObject().value("status").toInt(), 0);
}

QTEST_GUILESS_MAIN(TestAgentSchedules)
#include "tst_agentschedules.moc"
