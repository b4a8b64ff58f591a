// corvane-agent as a real service, ended in the middle of its runs as an operator's machine
// would end it: kill -9 (power loss), the stop control "-t" and SIGTERM, while it compresses an
// incompressible backup, while it uploads to a throttled FTP server, and while the test SQL
// Server is still writing (stalling) its BACKUP. Afterwards no record stays at an in-between
// stage, and every run has left a trace. The test functions run in order and share one service.

#include "agentroot.h"
#include "commandrun.h"
#include "daemonclient.h"
#include "ftpfixture.h"
#include "scm.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;
// The stall bound the service runs with; the stalling database stays silent far longer.
constexpr int kStallSeconds = 6;
// Registered but never started: the runs come from the execute request.
const QString kNever = QStringLiteral("0 30 2 * * ?");

using Row = StoredEntityRow;

// `count` rows, each at `stage`.
bool allAt(const QList<Row> &rows, int count, int stage)
{
    // The size test comes first, so an empty list fails a count of one, and the polling loops
    // below keep waiting until exactly that many rows exist. With a count of zero, an empty list
    // passes, because std::all_of over no rows is true.
    return rows.size() == count && std::all_of(rows.begin(), rows.end(), [&](const Row &row) {
        return row.stage == stage;
    });
}

} // namespace

// The slots run in declaration order and share root, the client, the schedule ids and markId. Each
// test starts the service again when the one before left it stopped, so a single failure does not
// stop every later case.
class TestAgentInterrupt : public QObject
{
    Q_OBJECT

private slots:
    // The fixtures are started and the environment is set before the agent is run, so the service
    // it starts inherits both variables. The three schedules added here are keyed by the phase
    // names that runUntil matches.
    void initTestCase();
    // The client is dropped before the stop control runs. The results of "-t" and "-u" are not
    // checked, so cleanup still runs after a failed test left the service stopped.
    void cleanupTestCase();

    void killedRunIsClosedAtTheNextStart_data();
    void killedRunIsClosedAtTheNextStart();
    void stoppedRunRecordsItsEndBeforeTheProcessExits_data();
    void stoppedRunRecordsItsEndBeforeTheProcessExits();
    void stalledBackupFailsAtItsBound();
    void runsStalledAtOnceEachEndAtTheirBound();
    void databaseListsStuckInTheirLoginDoNotHoldARun();
    void renamedHostSetsTheFileAsideAndItsOldNameTakesItBack();

private:
    // True only when the agent, run with no arguments, exits with 0 and the manager then reports
    // the service running within kWaitMs.
    bool startService();
    // Replaces any earlier client, because its connection went down with the service process it
    // talked to.
    bool connectClient();
    QString addSchedule(const QString &name, const QString &database, bool compress);
    // Starts the schedule's run and waits until it is in the phase; false when it never got there.
    bool runUntil(const QString &phase);
    // how is "kill -9" or "SIGTERM", and any other text uses the stop control "-t". The strings
    // must match the data-table columns exactly.
    void endService(const QString &how);

    QStringList logTexts();
    qint64 lastEntityId();
    bool uploadHasBegun() const;

    // Holds the installed agent; every start, stop, service log and entity-row read goes through
    // it.
    AgentRoot root;
    QTemporaryDir backups;
    // Adds databases "big" and "slow" to the system ones. The extra switches give random backup
    // contents and stall the BACKUP of the database named "slow".
    TdsFixture sqlServer { TdsFixture::systemDatabases()
            << TdsDatabase { QStringLiteral("big"), 5, 24 * 1024 * 1024 }
            << TdsDatabase { QStringLiteral("slow"), 6, 1024 * 1024 },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-random"), QStringLiteral("--stall-backup"),
            QStringLiteral("slow") } };
    // Slow enough that a 24 MiB upload lasts far longer than the test waits for it to begin.
    FtpFixture ftp { QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"),
        { QStringLiteral("--throttle"), QStringLiteral("262144") } };
    // Held in a unique_ptr so reset() closes the connection before the service is ended or
    // restarted.
    std::unique_ptr<DaemonClient> client;
    QMap<QString, QString> schedules; // phase -> unique id
    // Read once in initTestCase and reused by every connectClient after a restart.
    int port = 0;
    // Id of the newest entity row before a run starts, so entityRowsAfter(markId) returns only
    // that run's rows.
    qint64 markId = 0;
};

void TestAgentInterrupt::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(backups.isValid());
    QString error;
    QVERIFY2(sqlServer.start(&error), qPrintable(error));
    QVERIFY2(ftp.start(&error), qPrintable(error));
    // The service takes the environment of the process that asks the manager to start it.
    qputenv("CORVANE_BACKUP_STALL_SECONDS", QByteArray::number(kStallSeconds));
    qputenv("CORVANE_ADMIN_GROUP", QByteArrayLiteral("corvane-test-interrupt"));

    // Runs the agent with "-i" and requires exit code 0 before the first start.
    QCOMPARE(root.run({ "-i" }).exitCode, 0);
    QVERIFY(startService());
    // The service stores its port only after it is up, so the read is polled rather than done
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(root.storedPort() != 0, kWaitMs);
    port = root.storedPort();
    QVERIFY(connectClient());

    const QJsonObject sql = tdsSqlSetting(sqlServer, backups.path()).toJson();
    // Each reply nests its status under "p", and 0 is required before the schedules are added.
    QCOMPARE(client->ask(OperateCode::MsSqlSettingSet, sql).value("p").toObject().value("status").toInt(), 0);
    const QJsonObject upload = ftp.uploadSetting(QStringLiteral("/incoming/"));
    QCOMPARE(client->ask(OperateCode::FtpSettingSet, upload).value("p").toObject().value("status").toInt(), 0);
    // Only "compressing" compresses, and only "stalling" targets the stalled database "slow".
    schedules["compression"] = addSchedule("compressing", "big", true);
    schedules["upload"] = addSchedule("uploading", "big", false);
    schedules["BACKUP"] = addSchedule("stalling", "slow", false);
    // An empty id means the ScheduleAdd reply carried no uniqueId, because every missing level in
    // the chain converts to a default value.
    for (const QString &id : qAsConst(schedules))
        QVERIFY(!id.isEmpty());
}

void TestAgentInterrupt::cleanupTestCase()
{
    client.reset();
    root.run({ "-t" });
    root.run({ "-u" });
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

bool TestAgentInterrupt::startService()
{
    return root.run({}).exitCode == 0 && root.waitForState(SERVICE_RUNNING, kWaitMs);
}

bool TestAgentInterrupt::connectClient()
{
    client = std::make_unique<DaemonClient>();
    return client->open(quint16(port));
}

QString TestAgentInterrupt::addSchedule(const QString &name, const QString &database, bool compress)
{
    // With the cron expression kNever, a run starts only on an execute request, never from the
    // timer during the test.
    const QJsonObject item { { "type", 1 }, { "name", name }, { "params", database },
        { "cronExpress", kNever }, { "runStatus", 0 }, { "compress", compress ? 1 : 0 },
        { "hashType", "" } };
    return client->ask(OperateCode::ScheduleAdd, item).value("p").toObject().value("data").toObject().value("uniqueId").toString();
}

QStringList TestAgentInterrupt::logTexts()
{
    // Reuses one named connection, "probe", across calls. It is opened and closed around each
    // read, so the test never keeps the service's file open.
    QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("probe"))
        ? QSqlDatabase::database(QStringLiteral("probe"))
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    db.setDatabaseName(root.programDir() + QStringLiteral("/storage_db1.sqlite3"));
    QStringList texts;
    // When the file cannot be opened the list is empty, so callers see no log lines rather than a
    // failure.
    if (!db.open())
        return texts;
    QSqlQuery query(db);
    // Ordered by id, so last() is the most recent entry and mid(logsBefore) gives the entries
    // written since a count was taken.
    if (query.exec(QStringLiteral("select text from my_backup_log order by id"))) {
        while (query.next())
            texts.append(query.value(0).toString());
    }
    // The statement is finished before close so the connection holds no active query.
    query.finish();
    db.close();
    return texts;
}

qint64 TestAgentInterrupt::lastEntityId()
{
    const QList<Row> rows = root.entityRowsAfter(0);
    // The id of the last row after 0, which is every row, or 0 when the table is empty.
    return rows.isEmpty() ? 0 : rows.last().id;
}

bool TestAgentInterrupt::uploadHasBegun() const
{
    // Any non-empty file under the FTP home, subdirectories included, counts as an upload in
    // progress.
    QDirIterator files(ftp.home(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (files.fileInfo().size() > 0)
            return true;
    }
    return false;
}

bool TestAgentInterrupt::runUntil(const QString &phase)
{
    // Taken before the execute request, so any row found after markId belongs to this run.
    markId = lastEntityId();
    // In the BACKUP phase, a growing count of "-- stalled" statements shows that the new run
    // reached the stalled BACKUP.
    const int stalls = sqlServer.statements().count(QStringLiteral("-- stalled"));
    // The reply is ignored; success is judged only by the rows and files polled below.
    client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", schedules.value(phase) } });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWaitMs) {
        const QList<Row> rows = root.entityRowsAfter(markId);
        // Compression counts as reached when the newest row is at stage 40.
        if (phase == QLatin1String("compression") && !rows.isEmpty() && rows.last().stage == 40)
            return true;
        // An upload needs both stage 30 and bytes on the FTP side, so the end lands in the middle
        // of a transfer rather than before it.
        if (phase == QLatin1String("upload") && !rows.isEmpty() && rows.last().stage == 30
            && uploadHasBegun())
            return true;
        // Returns at the first new stall without waiting further: true only when the run has
        // exactly one row, still at stage 10.
        if (phase == QLatin1String("BACKUP")
            && sqlServer.statements().count(QStringLiteral("-- stalled")) > stalls)
            return rows.size() == 1 && rows.first().stage == 10;
        // qWait keeps the event loop turning between polls.
        QTest::qWait(20);
    }
    return false;
}

void TestAgentInterrupt::endService(const QString &how)
{
    // The pid is taken while the service runs, because it is needed after the client is gone and
    // the process is ended.
    const qint64 pid = root.servicePid();
    QVERIFY(pid > 0);
    client.reset();
    QElapsedTimer timer;
    timer.start();
    if (how == QLatin1String("kill -9"))
        QCOMPARE(::kill(pid, SIGKILL), 0);
    else if (how == QLatin1String("SIGTERM"))
        QCOMPARE(::kill(pid, SIGTERM), 0);
    else
        QCOMPARE(root.run({ "-t" }).exitCode, 0);
    // The process must be gone first; the manager's stopped state is then checked separately.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    // The time from the signal or control to the stopped state, printed for comparison between the
    // ways of ending.
    qInfo().noquote() << QStringLiteral("%1 ended the service in %2 ms").arg(how).arg(timer.elapsed());
}

void TestAgentInterrupt::killedRunIsClosedAtTheNextStart_data()
{
    // leftAt is the stage the kill leaves on the row, and closedAt is the stage the next start
    // writes. For example, compression goes from 40 to 60.
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("leftAt");
    QTest::addColumn<int>("closedAt");
    QTest::addColumn<QString>("message");
    QTest::newRow("killed while compressing")
        << "compression" << 40 << 60 << QStringLiteral("服务中断，压缩未完成!");
    QTest::newRow("killed while uploading")
        << "upload" << 30 << 150 << QStringLiteral("服务中断，上传未完成!");
    // The run's rows are there before its BACKUP statements, so a kill during one is closed too.
    QTest::newRow("killed while SQL Server writes the BACKUP")
        << "BACKUP" << 10 << 20 << QStringLiteral("服务中断，备份未完成!");
}

void TestAgentInterrupt::killedRunIsClosedAtTheNextStart()
{
    QFETCH(QString, phase);
    QFETCH(int, leftAt);
    QFETCH(int, closedAt);
    QFETCH(QString, message);
    if (root.state() != SERVICE_RUNNING)
        QVERIFY(startService());
    QVERIFY(connectClient());
    // Counting first lets mid(logsBefore) check only this run's log lines.
    const int logsBefore = logTexts().size();
    QVERIFY2(runUntil(phase), qPrintable(phase));
    endService(QStringLiteral("kill -9"));

    // As the process left it: nothing closed the run.
    QList<Row> rows = root.entityRowsAfter(markId);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().stage, leftAt);
    // The run is visible from its start, also when it never got past the BACKUP.
    const QStringList logs = logTexts().mid(logsBefore);
    QVERIFY2(!logs.isEmpty() && logs.first().contains(QStringLiteral("开始备份")),
        qPrintable(logs.join('\n')));

    // Counted before the start, so the +1 below proves exactly one closing line for this run.
    const int closedLines = root.serviceLog().count(QStringLiteral("was interrupted with the service"));
    QVERIFY(startService());
    // Read without waiting: the row is already closed when startService returns.
    rows = root.entityRowsAfter(markId);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().stage, closedAt);
    QCOMPARE(rows.first().message, message);
    QTRY_COMPARE_WITH_TIMEOUT(
        root.serviceLog().count(QStringLiteral("was interrupted with the service")),
        closedLines + 1, kWaitMs);
    // One closing line for the run, naming its database.
    const QString database
        = phase == QLatin1String("BACKUP") ? QStringLiteral("slow") : QStringLiteral("big");
    // The closing log text ends with the database name, "slow" for the BACKUP case and "big" for
    // the two runs of the other schedules.
    QVERIFY2(logTexts().last().endsWith(
                 QStringLiteral("因服务中断未完成，1 个数据库文件记为失败，数据库 ") + database),
        qPrintable(logTexts().last()));
}

void TestAgentInterrupt::stoppedRunRecordsItsEndBeforeTheProcessExits_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("closedAt");
    QTest::addColumn<QString>("message");
    QTest::newRow("stop control while compressing")
        << "compression" << "-t" << 60 << QStringLiteral("服务停止，压缩未完成!");
    QTest::newRow("stop control while uploading")
        << "upload" << "-t" << 150 << QStringLiteral("服务停止，上传未完成!");
    QTest::newRow("stop control while SQL Server writes the BACKUP")
        << "BACKUP"
        << "-t" << 20 << QStringLiteral("服务停止，备份未完成!");
    QTest::newRow("SIGTERM while SQL Server writes the BACKUP")
        << "BACKUP"
        << "SIGTERM" << 20 << QStringLiteral("服务停止，备份未完成!");
    QTest::newRow("SIGTERM while compressing")
        << "compression" << "SIGTERM" << 60 << QStringLiteral("服务停止，压缩未完成!");
}

void TestAgentInterrupt::stoppedRunRecordsItsEndBeforeTheProcessExits()
{
    QFETCH(QString, phase);
    QFETCH(QString, how);
    QFETCH(int, closedAt);
    QFETCH(QString, message);
    if (root.state() != SERVICE_RUNNING)
        QVERIFY(startService());
    QVERIFY(connectClient());
    QVERIFY2(runUntil(phase), qPrintable(phase));
    endService(how);

    // Written by the stopping process itself.
    const QList<Row> rows = root.entityRowsAfter(markId);
    // Every row has a non-zero closedAt, so one row is expected each time. A zero would expect no
    // row and a count of 0 in the log text.
    QCOMPARE(rows.size(), closedAt ? 1 : 0);
    if (closedAt) {
        QCOMPARE(rows.first().stage, closedAt);
        QCOMPARE(rows.first().message, message);
    }
    QVERIFY2(logTexts().last().contains(
                 QStringLiteral("因服务停止未完成，%1 个数据库文件记为失败").arg(closedAt ? 1 : 0)),
        qPrintable(logTexts().last()));

    // So the next start has nothing to close.
    const int closedLines = root.serviceLog().count(QStringLiteral("was interrupted with the service"));
    // After a stop that closed its own run, this start must write no interrupted-service line.
    QVERIFY(startService());
    QVERIFY(connectClient());
    // The successful ScheduleList reply shows the service has finished starting before the log
    // lines are counted.
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("status").toInt(), 0);
    QVERIFY2(root.serviceLog().count(QStringLiteral("was interrupted with the service"))
            == closedLines,
        qPrintable(root.serviceLog().right(6000)));
}

void TestAgentInterrupt::stalledBackupFailsAtItsBound()
{
    if (root.state() != SERVICE_RUNNING)
        QVERIFY(startService());
    QVERIFY(connectClient());
    QVERIFY(runUntil(QStringLiteral("BACKUP")));
    QElapsedTimer timer;
    timer.start();
    QList<Row> rows;
    // Polls for up to 4 × 6 s = 24 000 ms, well past the 6 s bound, so a late failure is still
    // measured before the checks.
    while (timer.elapsed() < 4 * kStallSeconds * 1000 && !allAt(rows, 1, 20)) {
        QTest::qWait(20);
        rows = root.entityRowsAfter(markId);
    }
    const qint64 elapsed = timer.elapsed();
    qInfo().noquote() << QStringLiteral("stall bound %1 s: the run failed %2 ms after the stall")
                             .arg(kStallSeconds)
                             .arg(elapsed);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().stage, 20);
    QVERIFY2(rows.first().message.startsWith(QStringLiteral("备份失败!")),
        qPrintable(rows.first().message));
    // Ended at the bound, not after a second wait of the same length.
    QVERIFY2(elapsed >= (kStallSeconds - 1) * 1000 && elapsed < (kStallSeconds + 3) * 1000,
        qPrintable(QString::number(elapsed)));
}

// Each run watches its own connection, however many open theirs at the same moment.
void TestAgentInterrupt::runsStalledAtOnceEachEndAtTheirBound()
{
    if (root.state() != SERVICE_RUNNING)
        QVERIFY(startService());
    QVERIFY(connectClient());
    // Added anew each time this test runs, and removed at its end so the schedule count stays at
    // schedules.size().
    const QString second = addSchedule(QStringLiteral("stalling too"), QStringLiteral("slow"), false);
    QVERIFY(!second.isEmpty());
    markId = lastEntityId();
    const int stalls = sqlServer.statements().count(QStringLiteral("-- stalled"));
    // Both runs are started back to back, without waiting for the first to stall.
    for (const QString &id : { schedules.value(QStringLiteral("BACKUP")), second })
        client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", id } });
    QTRY_VERIFY_WITH_TIMEOUT(
        sqlServer.statements().count(QStringLiteral("-- stalled")) >= stalls + 2, kWaitMs);
    QElapsedTimer timer;
    timer.start();
    QList<Row> rows;
    while (timer.elapsed() < 4 * kStallSeconds * 1000 && !allAt(rows, 2, 20)) {
        QTest::qWait(20);
        rows = root.entityRowsAfter(markId);
    }
    const qint64 elapsed = timer.elapsed();
    qInfo().noquote() << QStringLiteral("two runs stalled at once (bound %1 s): both failed %2 ms "
                                        "after the second stall")
                             .arg(kStallSeconds)
                             .arg(elapsed);
    QCOMPARE(rows.size(), 2);
    for (const Row &row : qAsConst(rows)) {
        QCOMPARE(row.stage, 20);
        QVERIFY2(row.message.contains(QStringLiteral("SQL Server sent nothing for")),
            qPrintable(row.message));
    }
    // Both rows must be at stage 20 within 9000 ms of the second stall, so neither run waited for
    // the other's bound.
    QVERIFY2(elapsed < (kStallSeconds + 3) * 1000, qPrintable(QString::number(elapsed)));
    client->ask(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", second } });
}

// A server that accepts and never answers holds each open for its whole login time-out; the
// database lists waiting on it must not hold a run's open as well.
void TestAgentInterrupt::databaseListsStuckInTheirLoginDoNotHoldARun()
{
    if (root.state() != SERVICE_RUNNING)
        QVERIFY(startService());
    QVERIFY(connectClient());
    QTcpServer silent;
    // Accepts connections and never writes, so each login the service tries against it waits for
    // its time-out.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    // Sockets are kept in held so their connections stay open until the end of the test.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });
    MsSqlSetting setting = tdsSqlSetting(sqlServer, backups.path());
    // The service is pointed at the silent port, so every SQL Server connection it opens hangs.
    setting.port = silent.serverPort();
    QCOMPARE(client->ask(OperateCode::MsSqlSettingSet, setting.toJson())
                 .value("p").toObject().value("status").toInt(),
        0);

    // send does not wait for a reply, so four database lists stay stuck at once.
    for (int i = 0; i < 4; ++i)
        client->send(OperateCode::DatabaseList, QJsonObject());
    // Four accepted connections show that every list is waiting in its login.
    QTRY_VERIFY_WITH_TIMEOUT(held.size() >= 4, kWaitMs);
    markId = lastEntityId();
    QElapsedTimer timer;
    timer.start();
    // The upload schedule backs up "big" through the silent server, so its run is expected to
    // fail, with one row at stage 20.
    client->send(OperateCode::ScheduleExecute,
        QJsonObject { { "uniqueId", schedules.value(QStringLiteral("upload")) } });
    QList<Row> rows;
    // Waits up to 4 × 30 000 ms so a slow run is still timed and logged; the check below then
    // needs under 30 000 ms.
    while (timer.elapsed() < 4 * kWaitMs && !allAt(rows, 1, 20)) {
        QTest::qWait(50);
        rows = root.entityRowsAfter(markId);
    }
    qInfo("run behind four stuck database lists: its row after %lld ms (login time-out 15 s)",
        timer.elapsed());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().stage, 20);
    QVERIFY2(timer.elapsed() < kWaitMs, qPrintable(QString::number(timer.elapsed())));

    // Restores the fixture's settings, because later tests back up through the real server.
    const QJsonObject sql = tdsSqlSetting(sqlServer, backups.path()).toJson();
    QCOMPARE(client->ask(OperateCode::MsSqlSettingSet, sql).value("p").toObject().value("status").toInt(), 0);
    qDeleteAll(held);
}

void TestAgentInterrupt::renamedHostSetsTheFileAsideAndItsOldNameTakesItBack()
{
    // Skips when unshare is missing or cannot make a UTS namespace in this environment.
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        || runCommand(QStringLiteral("unshare"), { "--uts", "true" }).exitCode != 0)
        QSKIP("no UTS namespace to rename the host in");
    client.reset();
    QCOMPARE(root.run({ "-t" }).exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    const QString settings = root.programDir() + QStringLiteral("/backup-cfg2.dat");
    // The settings file is read while the service is stopped; it must exist with content for the
    // rename to have anything to set aside.
    const QByteArray saved = [&] {
        QFile file(settings);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!saved.isEmpty());

    // Started on a host of another name: the service, a child of this start, has that name too.
    const CommandRun renamed = runCommand(QStringLiteral("unshare"),
        { "--uts", "sh", "-c", "hostname corvane-renamed-host && exec \"$0\"", root.agent() },
        root.path());
    QCOMPARE(renamed.exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_RUNNING, kWaitMs));
    QVERIFY2(renamed.err.contains(QStringLiteral("damaged or from another host")),
        qPrintable(renamed.err));
    // The service keeps it aside and says so in its log.
    QTRY_VERIFY_WITH_TIMEOUT(
        root.serviceLog().contains(QStringLiteral("The key follows the host name")), kWaitMs);
    // The original file is gone, and exactly one file matching the unreadable-* pattern holds it.
    QVERIFY(!QFile::exists(settings));
    const QStringList aside = QDir(root.programDir())
                                  .entryList({ QStringLiteral("backup-cfg2.dat.unreadable-*") });
    QCOMPARE(aside.size(), 1);
    QVERIFY(connectClient());
    // The file was set aside, so the service starts with no schedules.
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray().size(), 0);

    // The old name back, nothing saved meanwhile: the kept file is taken back at start.
    client.reset();
    const CommandRun stopped = root.run({ "-t" });
    QCOMPARE(stopped.exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    const CommandRun started = root.run({});
    QCOMPARE(started.exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_RUNNING, kWaitMs));
    // The message appears once across the stop and start output under the original host name.
    QCOMPARE((stopped.err + started.err).count(QStringLiteral("decrypts again with this host's key")),
        1);
    QVERIFY(connectClient());
    // Back to the three schedules added in initTestCase, since the extra one was removed earlier.
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray().size(),
        schedules.size());
    const QJsonObject sql = client->ask(OperateCode::MsSqlSettingGet, QJsonObject()).value("p").toObject().value("data").toObject();
    // The port matches the fixture, not the silent server, because the restored settings were
    // saved before the rename.
    QCOMPARE(sql.value("port").toInt(), sqlServer.port());
    // Taking the file back leaves the aside copy in place.
    QVERIFY(QFile::exists(root.programDir() + QLatin1Char('/') + aside.first()));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAgentInterrupt)
#include "tst_agentinterrupt.moc"
