// corvane-agent as a real service: the built program copied into a temporary system root,
// installed, started through the service manager, driven over its local API while it backs up
// the test SQL Server's database to a loopback FTP server, paused, resumed, stopped, killed,
// restarted and removed. The test functions run in order and share one service.

#include "agentroot.h"
#include "commandrun.h"
#include "daemonclient.h"
#include "framecode.h"
#include "ftpfixture.h"
#include "helptext.h"
#include "otheruser.h"
#include "scm.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <memory>
#include <sys/types.h>

namespace {

// The service name, as the installer and status output print it.
const QString kName = QStringLiteral("corvane-agent");
// The bound on each wait for a service state, a stored port or a log line.
constexpr int kWaitMs = 20000;
// Due every three seconds, so a few runs fit in each step.
const QString kEveryFewSeconds = QStringLiteral("*/3 * * * * ?");

using Run = CommandRun;

// Returns the permission bits, including the setuid, setgid and sticky bits, of the path itself; a
// symbolic link is not followed. It returns -1 when lstat fails, so a missing file never equals an
// expected mode.
int modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                       : -1;
}

} // namespace

// Qt Test runs the private slots in declaration order, between initTestCase and cleanupTestCase.
// Each later function relies on the service state, port and schedule that the earlier ones left.
class TestAgent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void switchesBeforeInstall();
    void installAndStartStoresThePort();
    void switchesOfAPlainUserSayOnlyTheirOwn_data();
    void switchesOfAPlainUserSayOnlyTheirOwn();
    void dueScheduleIsBroadcastAndUploaded();
    void pauseStopsOnlyTheBroadcast();
    void resumeBringsTheBroadcastBack();
    void userCommandAndHangupLeaveTheServiceRunning();
    void terminateStopsTheProcess();
    void secondStartReusesTheStoredPort();
    void killedServiceReadsAsStoppedAndStartsAgain();
    void portInUseMovesTheApiToAFreePortInTheSameRun();
    void stopSignalsStopTheServiceAsTheStopControlDoes_data();
    void stopSignalsStopTheServiceAsTheStopControlDoes();
    void unreadableSettingsFileIsKeptAside();
    void uninstallRemovesTheService();
    void firewallAddsBothEntriesOnce();

private:
    Run run(const QStringList &args);
    bool startService();
    bool waitForState(DWORD wanted);
    bool connectClient(int port);
    // Sends a request and waits for the frame answering it; broadcasts in between are kept.
    int broadcastsSince(int mark) const;
    QJsonArray recordRows();
    int uploadedFiles() const;

    // The temporary system root that holds the installed program, its settings and the service's
    // logs.
    AgentRoot root;
    QTemporaryDir backups;
    QString binDir;
    QString program;
    TdsFixture sqlServer { TdsFixture::systemDatabases()
        << TdsDatabase { QStringLiteral("sales"), 5 } };
    FtpFixture ftp;
    // Replaced by each connectClient and reset before each stop, so a closed connection is never
    // reused.
    std::unique_ptr<DaemonClient> client;
    // Set when the schedule is added; later functions use it to find their broadcasts and to check
    // that the schedule survives restarts.
    QString uniqueId;
    QString adminGroup;
    // Holds the umask from before initTestCase so that cleanupTestCase can put it back.
    mode_t previousUmask = 022;
    // Stays 0 until the first start stores a port. It is updated again when the service moves to a
    // free port.
    int port = 0;
};

void TestAgent::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(backups.isValid());
    // Whatever this process lets through, the service keeps its files to itself.
    previousUmask = ::umask(0);
    // A group name no machine has: "-i" in a test root must not create it.
    adminGroup = QStringLiteral("corvane-test-%1").arg(QCoreApplication::applicationPid());
    // Set in this process's environment before any command runs, so the commands started later can
    // inherit it.
    qputenv("CORVANE_ADMIN_GROUP", adminGroup.toUtf8());
    binDir = root.programDir();
    program = root.agent();

    // The service inherits ODBCSYSINI from the process that asks the manager to start it.
    QString error;
    // Each fixture is started once for the whole run; a failure ends the test case with the
    // fixture's own reason.
    QVERIFY2(sqlServer.start(&error), qPrintable(error));
    QVERIFY2(ftp.start(&error), qPrintable(error));
}

void TestAgent::cleanupTestCase()
{
    ::umask(previousUmask);
    // Ends the API connection before the fixtures go away.
    client.reset();
}

Run TestAgent::run(const QStringList &args)
{
    return root.run(args);
}

bool TestAgent::startService()
{
    // An empty argument list asks the service manager to start the service.
    const Run started = run({});
    if (started.exitCode != 0) {
        // Prints at most the last 1500 characters of stderr, enough to show why the start failed.
        qWarning().noquote() << "the start ended with" << started.exitCode << started.err.right(1500);
        return false;
    }
    return waitForState(SERVICE_RUNNING);
}

bool TestAgent::waitForState(DWORD wanted)
{
    return root.waitForState(wanted, kWaitMs);
}

bool TestAgent::connectClient(int at)
{
    client = std::make_unique<DaemonClient>();
    return client->open(quint16(at));
}

// Counts the frames received from index mark on whose code is ScheduleUpdate and whose data names
// uniqueId. Taking mark as the current frame count just before an action counts only what followed
// it. For example, with mark 10 and three later frames, two of them matching, the result is 2.
int TestAgent::broadcastsSince(int mark) const
{
    int count = 0;
    for (int i = mark; i < client->texts.size(); ++i) {
        const QJsonObject frame = parseObject(client->texts.at(i));
        const QJsonObject data = frame.value("p").toObject().value("data").toObject();
        if (frameCode(frame) == OperateCode::ScheduleUpdate && data.value("uniqueId").toString() == uniqueId)
            ++count;
    }
    return count;
}

QJsonArray TestAgent::recordRows()
{
    // One request for the first page of up to 1000 rows of the record view.
    const QJsonObject page { { "pageSize", 1000 }, { "pageNo", 1 }, { "orderType", 1 } };
    return client->ask(OperateCode::RecordViewPage, page).value("p").toObject().value("data").toObject().value("list").toArray();
}

int TestAgent::uploadedFiles() const
{
    int count = 0;
    // Counts ".bak" files anywhere under the FTP server's home, whatever folder the upload chose.
    QDirIterator files(ftp.home(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        if (files.fileName().endsWith(QLatin1String(".bak")))
            ++count;
    }
    return count;
}

void TestAgent::switchesBeforeInstall()
{
    // Help output must equal, character for character, the text expectedHelpText builds for this
    // program path.
    Run r = run({ "-h" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, expectedHelpText(program));

    // "-show" waits for Enter; end of input lets it go on.
    r = run({ "-v", "-show" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
        QStringLiteral("The service\n\t%1\n\t%2\n\nis not installed and not running\n\n")
            .arg(kName, program));

    // No port is stored before the first start: nothing reaches the firewall profile.
    r = run({ "-f" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
        QStringLiteral("[ERROR] local listen port [0] not init, run corvane-daemon first \r\n"));
    // The refusal shows twice: on stdout as the port message and on stderr as the failed rule.
    QVERIFY2(
        r.err.contains(QStringLiteral("add fireware rule failed 无效参数")), qPrintable(r.err));
    QVERIFY(root.firewallProfile().isEmpty() || !root.firewallProfile().contains(program));

    // Uninstalling a service that is not installed still exits with 0 and only reports it.
    r = run({ "-u" });
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.err.contains(QStringLiteral("The service corvane-agent is not installed\n")));
}

void TestAgent::installAndStartStoresThePort()
{
    Run r = run({ "-i" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
        QStringLiteral("The service corvane-agent has been installed under: %1\n").arg(program));
    // A second install also exits with 0 and reports that the service is already installed.
    r = run({ "-i" });
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.err.contains(QStringLiteral("The service corvane-agent is already installed\n")));
    QVERIFY2(!::getgrnam(adminGroup.toUtf8().constData()), "no group made in a test root");

    // No port is stored until the service's first start.
    QCOMPARE(root.storedPort(), 0);
    QVERIFY(startService());
    // The port is written by the running service, so the test polls for it instead of reading it
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(root.storedPort() != 0, kWaitMs);
    port = root.storedPort();
    QVERIFY2(port >= 3000 && port <= 49999, qPrintable(QString::number(port)));
    // The log line ends in "\r\n", as the service writes it.
    QTRY_VERIFY_WITH_TIMEOUT(
        root.serviceLog().contains(QStringLiteral("====Listen port %1 \r\n").arg(port)), kWaitMs);
    QVERIFY(connectClient(port));

    // Every client reads the port, whoever runs it; the service's own files are its own.
    const QString registry = QStringLiteral("etc/corvane/HKEY_LOCAL_MACHINE/Software");
    QCOMPARE(modeOf(root.filePath(registry + QStringLiteral("/corvane-agent.ini"))), 0644);
    // Walks from the deepest folder up to the root's top folder:
    // "etc/corvane/HKEY_LOCAL_MACHINE/Software", then "etc/corvane/HKEY_LOCAL_MACHINE",
    // "etc/corvane" and "etc". The loop stops once section() returns the empty text, so four
    // folders must each be 0755.
    for (QString folder = registry; !folder.isEmpty(); folder = folder.section('/', 0, -2))
        QCOMPARE(modeOf(root.filePath(folder)), 0755);
    // The record store stays readable and writable by its owner alone.
    QCOMPARE(modeOf(binDir + QStringLiteral("/storage_db1.sqlite3")), 0600);
}

void TestAgent::switchesOfAPlainUserSayOnlyTheirOwn_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // Each row gives the switches, the expected exit code and a text that stdout or stderr must
    // contain.
    QTest::newRow("help") << QStringList { "-h" } << 0 << "-[i|u|t|p|r|c|v|f|h]";
    QTest::newRow("status") << QStringList { "-v", "-show" } << 0
                            << "[isInstalled] OpenSCManager failed, error 5 (Access is denied.)";
    QTest::newRow("stop") << QStringList { "-t" } << 0
                          << "The service could not be stopped. (Access is denied.)";
    // An exit status comes back in 0..255, so -1 and -4 are compared through their low eight bits
    // at the check below.
    QTest::newRow("install") << QStringList { "-i" } << -1
                             << "The service corvane-agent could not be installed";
    QTest::newRow("firewall") << QStringList { "-f" } << 0 << "add fireware rule failed";
    QTest::newRow("start from a console") << QStringList {} << -4
                                          << "The service corvane-agent could not start";
}

// The program folder and the record store are root's: a plain user's command can open neither,
// and answers with its own lines only.
void TestAgent::switchesOfAPlainUserSayOnlyTheirOwn()
{
    QFETCH(QStringList, switches);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QVERIFY2(canRunAsOtherUsers(), "running as nobody needs root and setpriv");
    QVERIFY(QFile::exists(binDir + QStringLiteral("/storage_db1.sqlite3")));
    // Kept so the service can be shown to be the same process after the plain user's command.
    const qint64 service = root.servicePid();
    // nobody may reach the program, as in an installed program folder.
    QVERIFY(QFile::setPermissions(root.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const Run r = runCommandAs(QStringLiteral("nobody"), program, switches);
    // Closes the root to its owner again straight after the command, before any check can fail and
    // end the function.
    QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString all = r.out + r.err;
    // Compares the low eight bits only: an exit status of 252 reads as -4, and 255 as -1.
    QCOMPARE(qint8(r.exitCode), qint8(exitCode));
    QVERIFY2(all.contains(said), qPrintable(all));
    // The plain user's command must not try to set up, or even open, the root-owned store.
    QVERIFY2(!all.contains(QLatin1String("init table failed")), qPrintable(all));
    QVERIFY2(!all.contains(QLatin1String("unable to open database file")), qPrintable(all));
    QCOMPARE(root.servicePid(), service);
    QCOMPARE(root.state(), SERVICE_RUNNING);
}

void TestAgent::dueScheduleIsBroadcastAndUploaded()
{
    // A fresh install starts with no schedules.
    const QJsonObject list = client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject();
    QCOMPARE(list.value("status").toInt(), 0);
    QVERIFY(list.value("data").toArray().isEmpty());

    // The SQL and upload settings must be stored before the schedule is added, so that its first
    // run has a server to back up and somewhere to upload.
    const QJsonObject sql = tdsSqlSetting(sqlServer, backups.path()).toJson();
    QCOMPARE(client->ask(OperateCode::MsSqlSettingSet, sql).value("p").toObject().value("status").toInt(), 0);
    const QJsonObject upload = ftp.uploadSetting(QStringLiteral("/incoming/"));
    QCOMPARE(client->ask(OperateCode::FtpSettingSet, upload).value("p").toObject().value("status").toInt(), 0);

    // The mark comes before the add, so the add's own broadcast counts too.
    const int mark = client->texts.size();
    const QJsonObject item { { "type", 1 }, { "name", "every few seconds" }, { "params", "sales" },
        { "cronExpress", kEveryFewSeconds }, { "runStatus", 1 }, { "compress", 0 },
        { "hashType", "md5" } };
    const QJsonObject added = client->ask(OperateCode::ScheduleAdd, item).value("p").toObject();
    QCOMPARE(added.value("status").toInt(), 0);
    uniqueId = added.value("data").toObject().value("uniqueId").toString();
    QVERIFY(!uniqueId.isEmpty());

    // The add reply is a broadcast of op 102; the due schedule comes as op 103.
    QTRY_VERIFY_WITH_TIMEOUT(broadcastsSince(mark) >= 1, kWaitMs);
    // Sixty seconds, not kWaitMs: the backup and the upload come after the schedule falls due.
    QTRY_VERIFY_WITH_TIMEOUT(uploadedFiles() >= 1, 60000);

    bool uploaded = false;
    QElapsedTimer timer;
    timer.start();
    // Polls the record view every 200 ms for up to 60 seconds. It looks for an entity of "sales"
    // at stage 140 whose URL points at the loopback FTP server, with trigger 1.
    while (!uploaded && timer.elapsed() < 60000) {
        for (const QJsonValue &row : recordRows()) {
            const QJsonObject r = row.toObject();
            if (r.value("dbName").toString() == QLatin1String("sales")
                && r.value("dbStage").toInt() == 140
                && r.value("uploadUrl").toString().startsWith(QLatin1String("ftp://127.0.0.1:"))
                && r.value("trigger").toInt() == 1)
                uploaded = true;
        }
        if (!uploaded)
            QTest::qWait(200);
    }
    QVERIFY(uploaded);
    // The server wrote the backup files with the rights this process allows: all of them.
    for (const QJsonValue &row : recordRows()) {
        if (row.toObject().value("dbStage").toInt() == 140)
            QCOMPARE(modeOf(row.toObject().value("dbFilePath").toString()), 0600);
    }
}

void TestAgent::pauseStopsOnlyTheBroadcast()
{
    // "-p" pauses the service through the service manager.
    QCOMPARE(run({ "-p" }).exitCode, 0);
    QVERIFY(waitForState(SERVICE_PAUSED));
    // A broadcast already on its way when the pause arrived may still land.
    QTest::qWait(500);
    // Taken only after the wait, so a broadcast that landed late is not counted.
    const int mark = client->texts.size();
    const int rowsBefore = recordRows().size();

    // Two more rows within 30 seconds show that runs go on while the service is paused.
    QTRY_VERIFY_WITH_TIMEOUT(recordRows().size() >= rowsBefore + 2, 30000);
    // No schedule broadcasts at all came after the mark.
    QCOMPARE(broadcastsSince(mark), 0);
    // The API still answers while paused.
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray().size(), 1);
}

void TestAgent::resumeBringsTheBroadcastBack()
{
    // The mark comes before the resume, so any broadcast after it counts.
    const int mark = client->texts.size();
    QCOMPARE(run({ "-r" }).exitCode, 0);
    QVERIFY(waitForState(SERVICE_RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(broadcastsSince(mark) >= 1, kWaitMs);
}

void TestAgent::userCommandAndHangupLeaveTheServiceRunning()
{
    const qint64 pid = root.servicePid();
    QVERIFY(pid > 0);
    // 5 is inside the range that is sent and 200 is outside it; both still exit with 0 and print
    // nothing.
    for (const QString &code : { QStringLiteral("5"), QStringLiteral("200") }) {
        const Run r = run({ "-c", code });
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());
    }
    // Code 5 reached the service as control 133; 200 is outside 0..127 and was not sent.
    QTRY_COMPARE_WITH_TIMEOUT(
        root.serviceLog().count(QStringLiteral(" DEBUG user command ")), 1, kWaitMs);
    QVERIFY2(root.serviceLog().contains(QStringLiteral(" DEBUG user command 5\n")),
        qPrintable(root.serviceLog()));
    // The service ignores the hang-up that the end of a user's session sends.
    QCOMPARE(::kill(pid, SIGHUP), 0);
    // Gives the signal time to act before the process is checked.
    QTest::qWait(500);
    QVERIFY(processAlive(pid));
    QCOMPARE(root.state(), DWORD(SERVICE_RUNNING));
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("status").toInt(), 0);

    // The status command agrees with the manager that the service is installed and running.
    const Run r = run({ "-v" });
    QCOMPARE(r.out,
        QStringLiteral("The service\n\t%1\n\t%2\n\nis installed and running\n\n")
            .arg(kName, program));
}

void TestAgent::terminateStopsTheProcess()
{
    const qint64 pid = root.servicePid();
    // "-t" stops the service through the manager.
    const Run r = run({ "-t" });
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(!r.err.contains(QLatin1String("could not be stopped")), qPrintable(r.err));
    // Read straight after "-t" returns: the state is already stopped at that point.
    QCOMPARE(root.state(), DWORD(SERVICE_STOPPED));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    // The service's exit also ends the API connection.
    QTRY_VERIFY_WITH_TIMEOUT(client->socket.state() != QAbstractSocket::ConnectedState, kWaitMs);
}

void TestAgent::secondStartReusesTheStoredPort()
{
    const QString ini = root.filePath(
        QStringLiteral("etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini"));
    // If the start rewrites the settings file, its modification time changes and the check below
    // fails.
    const QDateTime written = QFileInfo(ini).lastModified();
    QVERIFY(startService());
    QVERIFY(connectClient(port));
    QCOMPARE(root.storedPort(), port);
    QCOMPARE(QFileInfo(ini).lastModified(), written);
    const QJsonArray schedules
        = client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray();
    // The schedule added earlier is still there after the stop and start.
    QCOMPARE(schedules.size(), 1);
    QCOMPARE(schedules.at(0).toObject().value("uniqueId").toString(), uniqueId);
}

void TestAgent::killedServiceReadsAsStoppedAndStartsAgain()
{
    const int rowsBefore = recordRows().size();
    QVERIFY(rowsBefore > 0);
    const qint64 pid = root.servicePid();
    // SIGKILL gives the service no chance to report its own stop.
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QVERIFY(waitForState(SERVICE_STOPPED));
    QVERIFY(run({ "-v" }).out.contains(QLatin1String("is installed and not running")));

    // The settings and the record store are on disk, not empty, after the kill.
    QVERIFY(QFileInfo(binDir + QStringLiteral("/backup-cfg2.dat")).size() > 0);
    QVERIFY(QFileInfo(binDir + QStringLiteral("/storage_db1.sqlite3")).size() > 0);
    QVERIFY(startService());
    // A new process, not the old one somehow left running.
    QVERIFY(root.servicePid() != pid);
    QVERIFY(connectClient(port));
    const QJsonArray schedules
        = client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray();
    QCOMPARE(schedules.size(), 1);
    QCOMPARE(schedules.at(0).toObject().value("uniqueId").toString(), uniqueId);
    // No rows were lost, and the runs may have added more.
    QVERIFY(recordRows().size() >= rowsBefore);
    const QJsonObject sql = client->ask(OperateCode::MsSqlSettingGet, QJsonObject()).value("p").toObject().value("data").toObject();
    // The SQL setting survived the kill with its port.
    QCOMPARE(sql.value("port").toInt(), sqlServer.port());
}

void TestAgent::portInUseMovesTheApiToAFreePortInTheSameRun()
{
    // Drops the connection before the stop, so nothing still refers to the old process.
    client.reset();
    QCOMPARE(run({ "-t" }).exitCode, 0);
    QVERIFY(waitForState(SERVICE_STOPPED));

    {
        // Holds the stored port until the end of this block, so the next start cannot listen on
        // it.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, quint16(port)));
        QVERIFY(startService());
        // The service stores the new port it moved to.
        QTRY_VERIFY_WITH_TIMEOUT(root.storedPort() != port, kWaitMs);
        const int next = root.storedPort();
        // Below the ephemeral ports that outgoing connections take.
        QVERIFY2(next >= 3000 && next <= 32767, qPrintable(QString::number(next)));
        // The listen line for the new port must be the last thing in the log.
        QTRY_VERIFY_WITH_TIMEOUT(
            root.serviceLog().endsWith(QStringLiteral("====Listen port %1 \r\n").arg(next)), kWaitMs);
        // The failed listen is told with the server's reason, as a timed error line.
        const QRegularExpression refused(
            QStringLiteral(
                "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ERROR websocket "
                "cannot listen on port %1: The bound address is already in use\\n")
                .arg(port),
            QRegularExpression::MultilineOption);
        QVERIFY2(refused.match(root.serviceLog()).hasMatch(), qPrintable(root.serviceLog()));
        // The API answers on the new port in this same run.
        QVERIFY(connectClient(next));
        QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("status").toInt(), 0);
        // Later functions connect through the port the service moved to.
        port = next;
        client.reset();
        // Stopped while the blocker still holds the old port, so the restart below proves the
        // stored port is now the new one.
        QCOMPARE(run({ "-t" }).exitCode, 0);
        QVERIFY(waitForState(SERVICE_STOPPED));
    }

    // The blocker is gone, yet the service comes back on the new port it stored.
    QVERIFY(startService());
    QVERIFY(connectClient(port));
    QCOMPARE(root.storedPort(), port);
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("status").toInt(), 0);
}

void TestAgent::stopSignalsStopTheServiceAsTheStopControlDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    // Each row stops the running service with one signal, then starts it again for the next row.
    QTest::newRow("SIGTERM, as a system shutdown or kill sends") << int(SIGTERM);
    QTest::newRow("SIGINT, as Ctrl+C sends") << int(SIGINT);
}

void TestAgent::stopSignalsStopTheServiceAsTheStopControlDoes()
{
    QFETCH(int, signalNumber);
    client.reset();
    // The function before this one leaves the service running, and each row restarts it, but a
    // failed row may not.
    if (root.state() != SERVICE_RUNNING)
        QVERIFY(startService());
    const qint64 pid = root.servicePid();
    QVERIFY(pid > 0 && processAlive(pid));
    QCOMPARE(::kill(pid, signalNumber), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    // Written by the service as it stopped: a process that just vanished reads as aborted.
    SERVICE_STATUS status {};
    // Asks the manager directly, so this reads what the service reported as it stopped, with exit
    // code 0.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"corvane-agent", SERVICE_QUERY_STATUS);
    QVERIFY(service && QueryServiceStatus(service, &status));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    QCOMPARE(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    QCOMPARE(status.dwWin32ExitCode, DWORD(0));
    // SQLite's rollback journal beside the store is absent: no transaction was left unfinished.
    QVERIFY(!QFile::exists(binDir + QStringLiteral("/storage_db1.sqlite3-journal")));

    // Started again so the next row, and the next function, find a running service.
    const Run restarted = run({});
    QVERIFY2(restarted.exitCode == 0,
        qPrintable(QString::number(restarted.exitCode) + ' ' + restarted.err.right(1500)));
    QVERIFY2(waitForState(SERVICE_RUNNING), qPrintable(root.serviceLog().right(1500)));
    QVERIFY(connectClient(port));
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray().size(), 1);
}

void TestAgent::unreadableSettingsFileIsKeptAside()
{
    // The settings file is replaced only while the service is stopped.
    client.reset();
    QCOMPARE(run({ "-t" }).exitCode, 0);
    QVERIFY(waitForState(SERVICE_STOPPED));
    // As after the host was renamed: the file no longer decrypts.
    const QString settings = binDir + QStringLiteral("/backup-cfg2.dat");
    // These bytes become the whole settings file; at the end of the function they must be found,
    // unchanged, in the copy set aside.
    const QByteArray foreign = QByteArray("c29tZW9uZSBlbHNlJ3Mga2V5IHdyb3RlIHRoaXMgZmlsZS4uLi4=");
    {
        QFile file(settings);
        // Truncate so that none of the earlier contents remain after the new bytes.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(foreign);
    }
    // The command that asks the manager to start the service names it; the service keeps it
    // aside.
    const Run started = run({});
    QCOMPARE(started.exitCode, 0);
    QVERIFY(waitForState(SERVICE_RUNNING));
    // The starting command reports the unreadable file exactly once.
    QCOMPARE(started.err.count(QStringLiteral("damaged or from another host")), 1);
    QVERIFY(connectClient(port));
    // The service starts with no schedules, since the schedule saved in the file could not be
    // read.
    QCOMPARE(client->ask(OperateCode::ScheduleList, QJsonObject()).value("p").toObject().value("data").toArray().size(), 0);
    // Exactly one copy is set aside, under the settings name plus a suffix.
    const QStringList aside = QDir(binDir).entryList(
        { QStringLiteral("backup-cfg2.dat.unreadable-*") }, QDir::Files);
    QCOMPARE(aside.size(), 1);

    // A change saves a new file; the one kept aside stays as it was.
    const QJsonObject upload = ftp.uploadSetting(QStringLiteral("/incoming/"));
    QCOMPARE(client->ask(OperateCode::FtpSettingSet, upload).value("p").toObject().value("status").toInt(), 0);
    // The change writes a new, non-empty settings file in its place.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(settings).size() > 0, kWaitMs);
    QFile kept(QDir(binDir).filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The copy set aside still holds exactly the bytes written above.
    QCOMPARE(kept.readAll(), foreign);
}

void TestAgent::uninstallRemovesTheService()
{
    client.reset();
    const qint64 pid = root.servicePid();
    QCOMPARE(run({ "-t" }).exitCode, 0);
    // The stop must end the process before the uninstall.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);

    Run r = run({ "-u" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service corvane-agent has been uninstalled.\n"));
    // After the uninstall the status command reports nothing installed or running.
    r = run({ "-v" });
    QVERIFY(r.out.contains(QLatin1String("is not installed and not running")));
}

void TestAgent::firewallAddsBothEntriesOnce()
{
    // Runs after the uninstall: the stored port remains, so both rules are added, the program's
    // and the port's.
    Run r = run({ "-f" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
        QStringLiteral("[INFO] local listen port %1\r\n"
                       "Authorized application %2 is disabled in the firewall.\n"
                       "Authorized application %2 is now enabled in the firewall.\n"
                       "Port %1 is not open in the firewall.\n"
                       "Port %1 is now open in the firewall.\n")
            .arg(port)
            .arg(program));
    QVERIFY(r.err.contains(QLatin1String("add fireware rule success")));
    QVERIFY(r.err.contains(
        QStringLiteral("add fireware port rule %1 corvane-agent listen port").arg(port)));
    QVERIFY(r.err.contains(
        QStringLiteral("add fireware app rule %1 corvane-agent system service ").arg(program)));
    // Kept to show below that a second "-f" leaves the profile unchanged.
    const QString profile = root.firewallProfile();
    QVERIFY(profile.contains(program));
    QVERIFY(profile.contains(QString::number(port)));

    // Both entries are found already present, so neither is added a second time.
    r = run({ "-f" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
        QStringLiteral("[INFO] local listen port %1\r\n"
                       "Authorized application %2 is enabled in the firewall.\n"
                       "Port %1 is open in the firewall.\n")
            .arg(port)
            .arg(program));
    QCOMPARE(root.firewallProfile(), profile);
}

// Runs the tests with a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TestAgent)
#include "tst_agent.moc"
