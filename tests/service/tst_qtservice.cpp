// The service framework and the service manager end to end: a small service program,
// copied into a temporary folder, installed, started, controlled and stopped as real
// processes under a temporary system root.
#include "commandrun.h"
#include "helptext.h"
#include "scm.h"

#include <QtTest>
#include <csignal>
#include <sys/types.h>

namespace {

// The name the program installs under. managerFile builds the manager's file names from it.
const QString kName = QStringLiteral("corvane-testsvc");
// The limit in milliseconds for each command run and for each wait on a state, an event or a
// process end. The concurrency tests wait 60 s per process instead.
constexpr int kWaitMs = 15000;

using Run = CommandRun;

} // namespace

// Each test function gets a new temporary system root with the service program and the manager
// library copied into its bin folder. The checks use three sources: the manager API (state,
// servicePid), the files the manager keeps under var/lib/corvane/scm, and the events.log the
// service writes beside its program. cleanup kills any service still running before the root is
// deleted.
class TestQtService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void helpTextIsPrinted_data();
    void helpTextIsPrinted();
    void unmatchedArgumentsStartTheService_data();
    void unmatchedArgumentsStartTheService();
    void missingManagerLibraryFailsEverySwitch();
    void unreachableManagerNamesTheError();
    void installRecordsTheServiceOnce();
    void installAccountRules_data();
    void installAccountRules();
    void showWaitsForEnter();
    void serviceLifecycle();
    void stopOfStoppedServiceWarnsTwice();
    void controlSwitchesOfAStoppedServiceSayWhy_data();
    void controlSwitchesOfAStoppedServiceSayWhy();
    void exitCodeOfTheEventLoopReachesTheStatus();
    void killedServiceReadsAsStoppedAndStartsAgain();
    void runningServiceDeletedStaysUntilItStops();
    void stopAndUninstallOfARunningServiceLeaveNothing_data();
    void stopAndUninstallOfARunningServiceLeaveNothing();
    void deletedServiceWhoseProcessDiedGoesAtTheNextLook();
    void unknownAccountFailsTheStart();
    void concurrentStartsStartOneProcess();
    void concurrentControllersAllReachTheService();
    void refusedControls_data();
    void refusedControls();
    void consoleProcessCannotConnectTheDispatcher();

private:
    Run run(const QStringList &args, const QString &program = QString());
    bool install();
    bool startRunning();
    // Returns the service's current state through the manager, or 0 (no SERVICE_* state) when the
    // manager, the service or the query cannot be reached.
    DWORD state(SERVICE_STATUS *full = nullptr);
    bool waitForState(DWORD wanted);
    pid_t servicePid();
    QStringList events();
    bool waitForEvent(const QString &line);
    QString managerFile(const QString &suffix) const;

    // Made new in init and reset in cleanup. Deleting it removes the copied program, its
    // events.log and every file the manager wrote during the test.
    QScopedPointer<QTemporaryDir> root;
    // Path of the copied program under root's bin. The service reads its flags file and writes
    // events.log in that same folder.
    QString program;
};

void TestQtService::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    // Set in this process before anything runs, so every program started from here inherits this
    // test's root.
    qputenv("CORVANE_SYSTEM_ROOT", root->path().toUtf8());
    QDir().mkpath(root->filePath("bin"));
    program = root->filePath("bin/corvane-testsvc");
    // Running a copy places events.log inside this test's root, so events() sees only this test's
    // events.
    QVERIFY(QFile::copy(TEST_SERVICE_PROGRAM, program));
    // The library copy beside the program. missingManagerLibraryFailsEverySwitch and
    // showWaitsForEnter delete it to make loading fail.
    QVERIFY(QFile::copy(SCM_LIBRARY, root->filePath("bin/libcorvane_scm.so")));
}

void TestQtService::cleanup()
{
    // Only a service this test started can be named in this root's status file.
    pid_t pid = servicePid();
    // Kills only a known pid whose service is not stopped, so a service left running does not
    // outlive its root.
    if (pid > 0 && state() != SERVICE_STOPPED)
        ::kill(pid, SIGKILL);
    root.reset();
}

Run TestQtService::run(const QStringList &args, const QString &other)
{
    // Runs the copied program, or another program if one is given, and waits up to kWaitMs.
    return runCommand(other.isEmpty() ? program : other, args, QString(), kWaitMs);
}

bool TestQtService::install()
{
    Run r = run({ "-i" });
    // Needs both a zero exit and the message. A second install also exits 0 but without the
    // message, so install() returns false when the service already exists.
    return r.exitCode == 0 && r.out.contains("has been installed");
}

bool TestQtService::startRunning()
{
    // An empty argument list is the console start. Exit 0 only means the start was accepted, so
    // the wait for RUNNING must follow.
    Run r = run({});
    return r.exitCode == 0 && waitForState(SERVICE_RUNNING);
}

DWORD TestQtService::state(SERVICE_STATUS *full)
{
    SERVICE_STATUS status {};
    // Stays 0 if any open or the query fails, because QueryServiceStatus's result is not checked.
    status.dwCurrentState = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service
        = manager ? OpenServiceW(manager, L"corvane-testsvc", SERVICE_QUERY_STATUS) : nullptr;
    if (service)
        QueryServiceStatus(service, &status);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    // Callers that need more than the state, such as dwWin32ExitCode, pass a status to fill.
    if (full)
        *full = status;
    return status.dwCurrentState;
}

bool TestQtService::waitForState(DWORD wanted)
{
    // Polls state() until it equals the wanted state or kWaitMs passes. qWaitFor processes events
    // between polls.
    return QTest::qWaitFor([&] { return state() == wanted; }, kWaitMs);
}

QString TestQtService::managerFile(const QString &suffix) const
{
    // For example, ".status" gives root/var/lib/corvane/scm/corvane-testsvc.status. The tests read
    // the .ini, .status and .sock files.
    return root->filePath("var/lib/corvane/scm/" + kName + suffix);
}

pid_t TestQtService::servicePid()
{
    // Returns the number after the first "Pid=" line. It returns 0 if the file is missing, has no
    // such line, or the number does not parse.
    QFile file(managerFile(".status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Pid="))
            return pid_t(line.mid(4).toInt());
    }
    return 0;
}

QStringList TestQtService::events()
{
    QFile file(root->filePath("bin/events.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are skipped, so a missing file and an empty file both give an empty list.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool TestQtService::waitForEvent(const QString &line)
{
    // Polls every 20 ms without running the event loop, unlike waitForState, and returns false
    // after kWaitMs.
    QElapsedTimer timer;
    timer.start();
    while (!events().contains(line)) {
        if (timer.elapsed() > kWaitMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A process counts as alive while its /proc stat file exists and its state letter is not Z. A dead
// child that is not yet reaped still has the file.
static bool processAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = stat.readAll();
    // The command name in parentheses may contain ')' or spaces, so the state is found after the
    // last ')'. In "42 (a) b) S 1", close is the second ')' and the letter is two characters
    // later.
    int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

void TestQtService::helpTextIsPrinted_data()
{
    QTest::addColumn<QString>("flag");
    QTest::newRow("short form") << "-h";
    QTest::newRow("long form") << "-help";
}

void TestQtService::helpTextIsPrinted()
{
    QFETCH(QString, flag);
    Run r = run({ flag });
    QCOMPARE(r.exitCode, 0);
    // Standard output must equal, in full, the help text built for this program's path.
    QCOMPARE(r.out, expectedHelpText(program));
}

void TestQtService::unmatchedArgumentsStartTheService_data()
{
    // The switches are matched exactly and case-sensitively. "-I" and "-installx" are not install,
    // and "-show" with no command is not a command, so every row falls through to a console start.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("upper-case switch") << QStringList { "-I" };
    QTest::newRow("longer switch") << QStringList { "-installx" };
    QTest::newRow("-show alone") << QStringList { "-show" };
    QTest::newRow("unknown word") << QStringList { "hello", "world" };
}

// With nothing installed, a console start that reaches the manager fails with -4.
void TestQtService::unmatchedArgumentsStartTheService()
{
    QFETCH(QStringList, args);
    Run r = run(args);
    // An exit of -4 is reported as the status byte 256 - 4 = 252.
    QCOMPARE(r.exitCode, 252);
    QCOMPARE(r.err,
        QString("The service corvane-testsvc could not start\n"
                "error 1060 (The specified service does not exist as an installed service.)\n"));
    // Nothing started, so the service never wrote events.log.
    QVERIFY(events().isEmpty());
}

void TestQtService::missingManagerLibraryFailsEverySwitch()
{
    const QString beside = root->filePath("bin/libcorvane_scm.so");
    // With the copy gone, the library path is the only place left to look, and this test expects
    // the library not to be found there.
    QVERIFY(QFile::remove(beside));
    // The two places the program looks: the file beside it, named, and the library path.
    const QString why = "The service manager library could not be loaded: " + beside
        + " (no such file), libcorvane_scm.so on the library path (not found)\n";
    // err must be exactly the switch's own line followed by the load explanation. For -v the own
    // line is empty, so err is the explanation alone.
    const auto explains = [&](const QString &err, const QString &partLine) {
        return err == partLine + why;
    };

    Run installRun = run({ "-i" });
    // -1 as an exit status reads 255.
    QCOMPARE(installRun.exitCode, 255);
    QVERIFY2(explains(installRun.err, "The service corvane-testsvc could not be installed\n"),
        qPrintable(installRun.err));
    Run version = run({ "-v" });
    QCOMPARE(version.exitCode, 0);
    // -v still exits 0 and reports the service as not installed and not running.
    QVERIFY2(version.out.endsWith("is not installed and not running\n\n"), qPrintable(version.out));
    QVERIFY2(explains(version.err, QString()), qPrintable(version.err));
    Run start = run({});
    QCOMPARE(start.exitCode, 252);
    QVERIFY2(explains(start.err, "The service corvane-testsvc could not start\n"),
        qPrintable(start.err));
    // The stop names no empty reason when the manager could not be reached at all.
    Run stop = run({ "-t" });
    // Only the message is checked here, not the stop's exit code.
    QVERIFY2(explains(stop.err, "The service could not be stopped.\n"), qPrintable(stop.err));
    QCOMPARE(run({ "-h" }).err, QString()); // the help needs no manager
}

void TestQtService::unreachableManagerNamesTheError()
{
    // A file where the manager's folder belongs refuses even root.
    QVERIFY(QDir().mkpath(root->filePath("var/lib/corvane")));
    // A plain file where the manager's scm folder would be, so that folder cannot be created.
    QFile blocker(root->filePath("var/lib/corvane/scm"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Run installRun = run({ "-i" });
    QCOMPARE(installRun.exitCode, 255);
    // The program's diagnostic lines go to standard output and end in "\r\n". The failure message
    // goes to standard error and ends in "\n".
    QCOMPARE(installRun.out,
        QString("[isInstalled] OpenSCManager failed, error 5 (Access is denied.)\r\n"
                "[install] OpenSCManager failed, error 5 (Access is denied.)\r\n"));
    QCOMPARE(installRun.err,
        QString("The service corvane-testsvc could not be installed\n"
                "error 5 (Access is denied.)\n"));
    Run start = run({});
    QCOMPARE(start.exitCode, 252);
    QCOMPARE(start.err,
        QString("The service corvane-testsvc could not start\nerror 5 (Access is denied.)\n"));

    // Through one pipe for both streams, as the set-up tool reads them: in the order written.
    QProcess merged;
    // With both streams in one pipe, both diagnostic lines must come before the failure message.
    merged.setProcessChannelMode(QProcess::MergedChannels);
    merged.start(program, { "-i" });
    QVERIFY(merged.waitForFinished(kWaitMs));
    QCOMPARE(QString::fromUtf8(merged.readAll()),
        QString("[isInstalled] OpenSCManager failed, error 5 (Access is denied.)\r\n"
                "[install] OpenSCManager failed, error 5 (Access is denied.)\r\n"
                "The service corvane-testsvc could not be installed\n"
                "error 5 (Access is denied.)\n"));
}

void TestQtService::installRecordsTheServiceOnce()
{
    Run first = run({ "-install" });
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out, "The service corvane-testsvc has been installed under: " + program + "\n");

    QFile record(managerFile(".ini"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(record.readAll());
    QVERIFY2(text.contains("ImagePath=\"" + program + "\"\n"), qPrintable(text));
    QVERIFY(text.contains("Description=Test service of the service framework\n"));
    // 3 is the value of SERVICE_DEMAND_START, the start type installAccountRules reads back.
    QVERIFY(text.contains("Start=3\n"));

    // A repeated install is not an error: exit 0, the notice on standard error, and nothing on
    // standard output.
    Run second = run({ "-i" });
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.err, QString("The service corvane-testsvc is already installed\n"));
    QVERIFY(second.out.isEmpty());

    Run version = run({ "-v" });
    QCOMPARE(version.out,
        "The service\n\tcorvane-testsvc\n\t" + program + "\n\nis installed and not running\n\n");

    Run uninstall = run({ "-u" });
    QCOMPARE(uninstall.exitCode, 0);
    QCOMPARE(uninstall.out, QString("The service corvane-testsvc has been uninstalled.\n"));
    QVERIFY(!QFile::exists(managerFile(".ini")));
    // Uninstalling a service that is not installed also exits 0, with the notice on standard
    // error.
    Run again = run({ "-uninstall" });
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.err, QString("The service corvane-testsvc is not installed\n"));
}

void TestQtService::installAccountRules_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("account");
    // 0x10 is SERVICE_WIN32_OWN_PROCESS; 0x110 also has SERVICE_INTERACTIVE_PROCESS (0x100). Only
    // installs with no account, or with "LocalSystem", are interactive.
    QTest::addColumn<uint>("type");
    QTest::newRow("no account: interactive, no account")
        << QStringList { "-i" } << "" << uint(0x110);
    // A name without a domain gets the ".\" prefix. A name that contains a backslash is stored
    // unchanged.
    QTest::newRow("a bare name is a local account")
        << QStringList { "-i", "alice", "s3cret-pw" } << ".\\alice" << uint(0x10);
    QTest::newRow("a domain account stays as given")
        << QStringList { "-i", "WORK\\bob" } << "WORK\\bob" << uint(0x10);
    QTest::newRow("LocalSystem means no account")
        << QStringList { "-i", "LocalSystem", "s3cret-pw" } << "" << uint(0x110);
    QTest::newRow("LocalSystem is case-sensitive")
        << QStringList { "-i", "localsystem" } << ".\\localsystem" << uint(0x10);
}

void TestQtService::installAccountRules()
{
    QFETCH(QStringList, args);
    QFETCH(QString, account);
    QFETCH(uint, type);
    QCOMPARE(run(args).exitCode, 0);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    QVERIFY(manager);
    SC_HANDLE service = OpenServiceW(manager, L"corvane-testsvc", SERVICE_QUERY_CONFIG);
    QVERIFY(service);
    DWORD needed = 0;
    // The size query: with no buffer the call must fail with ERROR_INSUFFICIENT_BUFFER and set
    // needed to the full size.
    QVERIFY(!QueryServiceConfigW(service, nullptr, 0, &needed));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The buffer holds the struct and the strings its pointers refer to, so config is valid only
    // while the buffer lives.
    QByteArray buffer(int(needed), '\0');
    auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
    QVERIFY(QueryServiceConfigW(service, config, needed, &needed));
    QCOMPARE(QString::fromWCharArray(config->lpServiceStartName), account);
    QCOMPARE(uint(config->dwServiceType), type);
    QCOMPARE(uint(config->dwStartType), uint(SERVICE_DEMAND_START));
    // The binary path is stored in quotes, as the .ini's ImagePath is.
    QCOMPARE(QString::fromWCharArray(config->lpBinaryPathName), "\"" + program + "\"");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // A password is never kept by the manager.
    QDirIterator files(root->filePath("var"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("s3cret-pw"), qPrintable(file.fileName()));
    }
}

void TestQtService::showWaitsForEnter()
{
    QProcess process;
    // The command, -i, comes before -show here. The second half of this test puts -show first.
    process.start(program, { "-i", "-show" });
    QVERIFY(process.waitForStarted());
    // The command runs first, then the program waits for Enter.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(managerFile(".ini")), kWaitMs);
    // Still running half a second after the install finished, so it is waiting for input.
    QVERIFY(!process.waitForFinished(500));
    QCOMPARE(process.state(), QProcess::Running);
    process.write("\n");
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
        "The service corvane-testsvc has been installed under: " + program + "\n");

    // -show before the switch; the end of input counts as Enter; a failed command still
    // returns -1 after the wait.
    QVERIFY(QFile::remove(root->filePath("bin/libcorvane_scm.so")));
    Run failed = run({ "-show", "-i" });
    // The failed install gives exit -1 (255) even after the wait.
    QCOMPARE(failed.exitCode, 255);
    QVERIFY2(failed.err.startsWith("The service corvane-testsvc could not be installed\n"
                                   "The service manager library could not be loaded: "),
        qPrintable(failed.err));
}

void TestQtService::serviceLifecycle()
{
    QVERIFY(install());
    Run start = run({});
    // The console start returns 0 with an empty standard error once the manager accepts it.
    QCOMPARE(start.exitCode, 0);
    QVERIFY(start.err.isEmpty());
    QVERIFY(waitForState(SERVICE_RUNNING));
    // The line is exactly "start corvane-testsvc", so the argument list the service receives is
    // that single word.
    QVERIFY(waitForEvent("start corvane-testsvc"));
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    QVERIFY(processAlive(pid));

    QVERIFY(run({ "-v" }).out.endsWith("is installed and running\n\n"));

    // The service's standard output goes to this log. The service flushes after printing, so the
    // line is there once the start event is seen.
    QFile log(root->filePath("var/log/corvane/corvane-testsvc.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("test service started\n"));

    // The state is read right after the run with no wait, so -p is expected to return only after
    // the pause has taken effect. -resume is checked the same way.
    QCOMPARE(run({ "-p" }).exitCode, 0);
    QCOMPARE(state(), DWORD(SERVICE_PAUSED));
    QVERIFY(events().contains("pause"));
    QCOMPARE(run({ "-resume" }).exitCode, 0);
    QCOMPARE(state(), DWORD(SERVICE_RUNNING));
    QVERIFY(events().contains("resume"));

    QCOMPARE(run({ "-c", "5" }).exitCode, 0);
    QCOMPARE(run({ "-c", "200" }).exitCode, 0); // outside 0..127: nothing is sent
    QCOMPARE(run({ "-c", "x" }).exitCode, 0); // not a number: code 0
    QCOMPARE(run({ "-command", "127" }).exitCode, 0);
    QCOMPARE(run({ "-f" }).exitCode, 0);
    QStringList seen = events();
    // mid(3) skips "start ...", "pause" and "resume". Code 200 left no entry, and "x" arrived as
    // command 0.
    QCOMPARE(seen.mid(3), QStringList({ "command 5", "command 0", "command 127", "firewall" }));

    // The end of the session that started it, or a hang-up, does not end the service.
    ::kill(pid, SIGHUP);
    QCOMPARE(run({ "-c", "1" }).exitCode, 0);
    QVERIFY(events().contains("command 1"));
    QVERIFY(processAlive(pid));

    Run stop = run({ "-t" });
    QCOMPARE(stop.exitCode, 0);
    QVERIFY2(stop.err.isEmpty(), qPrintable(stop.err));
    SERVICE_STATUS status;
    QCOMPARE(state(&status), DWORD(SERVICE_STOPPED));
    // A stop through the manager leaves exit code 0, unlike the 7 and ERROR_PROCESS_ABORTED
    // checked in later tests.
    QCOMPARE(status.dwWin32ExitCode, DWORD(0));
    QCOMPARE(events().last(), QString("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    // The .sock file is removed when the service stops, and the .ini remains, so -v reads
    // installed and not running.
    QVERIFY(!QFile::exists(managerFile(".sock")));

    QVERIFY(run({ "-v" }).out.endsWith("is installed and not running\n\n"));
}

void TestQtService::stopOfStoppedServiceWarnsTwice()
{
    QVERIFY(install());
    // -terminate is the long form of -t. The stop exits 0 although it prints both warnings.
    Run stop = run({ "-terminate" });
    QCOMPARE(stop.exitCode, 0);
    QCOMPARE(stop.err,
        QString("stopping (The service has not been started.)\n"
                "The service could not be stopped. (The service has not been started.)\n"));
}

void TestQtService::controlSwitchesOfAStoppedServiceSayWhy_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    const QString notStarted = " (The service has not been started.)\n";
    QTest::newRow("pause") << QStringList { "-p" } << "The service could not be paused." + notStarted;
    QTest::newRow("resume") << QStringList { "-resume" }
                            << "The service could not be resumed." + notStarted;
    QTest::newRow("user command")
        << QStringList { "-c", "5" } << "The command 5 could not be sent to the service." + notStarted;
    // A code outside 0..127 is reported as a bad parameter, not as "not started", even though the
    // service is stopped.
    QTest::newRow("user command outside 0..127")
        << QStringList { "-c", "200" }
        << "The command 200 could not be sent to the service. (The parameter is incorrect.)\n";
}

void TestQtService::controlSwitchesOfAStoppedServiceSayWhy()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QVERIFY(install());
    Run r = run(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, err);
}

void TestQtService::exitCodeOfTheEventLoopReachesTheStatus()
{
    QVERIFY(install());
    QVERIFY(startRunning());
    // The test service ends its event loop with code 7 when it gets command 7.
    QCOMPARE(run({ "-c", "7" }).exitCode, 0);
    QVERIFY(waitForState(SERVICE_STOPPED));
    SERVICE_STATUS status;
    state(&status);
    QCOMPARE(status.dwWin32ExitCode, DWORD(7));
    // No "stop" event: the service's stop() is never called on this path, yet the 7 still reaches
    // the status.
    QVERIFY(!events().contains("stop"));
}

void TestQtService::killedServiceReadsAsStoppedAndStartsAgain()
{
    QVERIFY(install());
    QVERIFY(startRunning());
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    ::kill(pid, SIGKILL);
    QVERIFY(waitForState(SERVICE_STOPPED));
    SERVICE_STATUS status;
    state(&status);
    // A service killed without reporting its stop reads as stopped with ERROR_PROCESS_ABORTED.
    QCOMPARE(status.dwWin32ExitCode, DWORD(ERROR_PROCESS_ABORTED));
    QVERIFY(run({ "-v" }).out.endsWith("is installed and not running\n\n"));

    QVERIFY(startRunning());
    QVERIFY(servicePid() != pid);
    // events.log keeps growing across runs of the service, so both starts are counted.
    QCOMPARE(events().count("start corvane-testsvc"), 2);
    QCOMPARE(run({ "-t" }).exitCode, 0);
    QCOMPARE(state(), DWORD(SERVICE_STOPPED));
}

// As on Windows: deleting a running service marks it; it can still be opened, queried and
// stopped, refuses what would keep it, and goes when it stops.
void TestQtService::runningServiceDeletedStaysUntilItStops()
{
    QVERIFY(install());
    QVERIFY(startRunning());
    const pid_t pid = servicePid();
    // The handles stay open across the delete. Later checks use this same service handle after the
    // service is marked for deletion and after it is gone.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    QVERIFY(manager);
    SC_HANDLE service = OpenServiceW(manager, L"corvane-testsvc", SERVICE_ALL_ACCESS);
    QVERIFY(service);
    QVERIFY(DeleteService(service));

    // Deletion does not stop the service: it keeps running and -v still reports it installed.
    QCOMPARE(state(), DWORD(SERVICE_RUNNING));
    QVERIFY(run({ "-v" }).out.endsWith("is installed and running\n\n"));
    QVERIFY(!DeleteService(service));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    // Starting, changing the description and creating the name again all fail with
    // ERROR_SERVICE_MARKED_FOR_DELETE.
    QVERIFY(!StartServiceW(service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    SERVICE_DESCRIPTIONW description { const_cast<LPWSTR>(L"changed") };
    QVERIFY(!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    QVERIFY(!CreateServiceW(manager, L"corvane-testsvc", nullptr, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true",
        nullptr, nullptr, nullptr, nullptr, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    Run uninstall = run({ "-u" });
    // The uninstall switch gives exit -1 (255) and names error 1072.
    QCOMPARE(uninstall.exitCode, 255);
    QCOMPARE(uninstall.err,
        QString("The service corvane-testsvc could not be uninstalled\n"
                "error 1072 (The specified service has been marked for deletion.)\n"));

    // A controller that opens it only now still stops it; then it is gone.
    Run stop = run({ "-t" });
    QCOMPARE(stop.exitCode, 0);
    QVERIFY2(stop.err.isEmpty(), qPrintable(stop.err));
    QVERIFY(events().contains("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    QVERIFY(!QFile::exists(managerFile(".ini")));
    QVERIFY(!QFile::exists(managerFile(".status")));
    SERVICE_STATUS status {};
    // The handle opened before the delete can still query the final state. A new OpenServiceW on
    // the name fails.
    QVERIFY(QueryServiceStatus(service, &status));
    QCOMPARE(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    QVERIFY(!OpenServiceW(manager, L"corvane-testsvc", SERVICE_QUERY_STATUS));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    QVERIFY(run({ "-v" }).out.endsWith("is not installed and not running\n\n"));
    // The name is free again for a new install.
    QVERIFY(install());
}

void TestQtService::stopAndUninstallOfARunningServiceLeaveNothing_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("stop, then uninstall") << "-t" << 200;
    // The stop opens a service already marked for deletion.
    QTest::newRow("uninstall, then stop") << "-u" << 200;
    QTest::newRow("both at once") << "-t" << 0;
}

// As corvane-kit's uninstall button runs them: started back to back, not waiting for each
// other. Whichever comes first, nothing is left running or installed.
void TestQtService::stopAndUninstallOfARunningServiceLeaveNothing()
{
    QFETCH(QString, first);
    QFETCH(int, gapMs);
    const QString second = first == "-t" ? "-u" : "-t";
    // Five rounds give more chances for the two processes to interleave in different orders.
    for (int round = 0; round < 5; ++round) {
        QVERIFY(install());
        QVERIFY(startRunning());
        const pid_t pid = servicePid();
        QProcess one;
        QProcess two;
        one.start(program, { first });
        if (gapMs > 0)
            QThread::msleep(gapMs);
        two.start(program, { second });
        QVERIFY(one.waitForFinished(kWaitMs));
        QVERIFY(two.waitForFinished(kWaitMs));
        QCOMPARE(one.exitCode(), 0);
        QCOMPARE(two.exitCode(), 0);
        // A stop that came after the service was gone found nothing to stop.
        const QString stopErrors
            = QString::fromUtf8((first == "-t" ? one : two).readAllStandardError());
        // Three outcomes are allowed: the stop succeeded, it found the service stopped, or it
        // found the service already uninstalled.
        QVERIFY2(stopErrors.isEmpty()
                || stopErrors.endsWith("The service could not be stopped. (The service has not "
                                       "been started.)\n")
                || stopErrors.endsWith("The service could not be stopped. (The specified service "
                                       "does not exist as an installed service.)\n"),
            qPrintable(QString("round %1: %2").arg(round).arg(stopErrors)));
        QTRY_VERIFY2_WITH_TIMEOUT(
            !processAlive(pid), qPrintable(QString("round %1").arg(round)), kWaitMs);
        // Whatever the order, the .ini is gone once both have finished.
        QVERIFY2(!QFile::exists(managerFile(".ini")), qPrintable(QString("round %1").arg(round)));
        QVERIFY(run({ "-v" }).out.endsWith("is not installed and not running\n\n"));
    }
}

// A service marked for deletion whose process died without saying it stopped goes at the next
// look-up.
void TestQtService::deletedServiceWhoseProcessDiedGoesAtTheNextLook()
{
    QVERIFY(install());
    QVERIFY(startRunning());
    const pid_t pid = servicePid();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Only SERVICE_DELETE access is needed to mark the service.
    SC_HANDLE service = OpenServiceW(manager, L"corvane-testsvc", SERVICE_DELETE);
    QVERIFY(DeleteService(service));
    CloseServiceHandle(service);
    ::kill(pid, SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    // After the process dies, the files are still there. The OpenServiceW call below is the
    // look-up that removes them.
    QVERIFY(QFile::exists(managerFile(".ini")));
    QVERIFY(!OpenServiceW(manager, L"corvane-testsvc", SERVICE_QUERY_STATUS));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    QVERIFY(!QFile::exists(managerFile(".ini")));
    QVERIFY(!QFile::exists(managerFile(".status")));
    CloseServiceHandle(manager);
    QVERIFY(install());
    QVERIFY(startRunning());
}

void TestQtService::unknownAccountFailsTheStart()
{
    // An install naming an unknown account succeeds. The failure appears only at start, as error
    // 1069.
    QCOMPARE(run({ "-i", "no-such-user-corvane" }).exitCode, 0);
    Run start = run({});
    QCOMPARE(start.exitCode, 252);
    QCOMPARE(start.err,
        QString("The service corvane-testsvc could not start\n"
                "error 1069 (The service did not start due to a logon failure.)\n"));

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"corvane-testsvc", SERVICE_START);
    QVERIFY(service);
    QVERIFY(!StartServiceW(service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_LOGON_FAILED));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The service program never ran, so events.log was never written.
    QVERIFY(events().isEmpty());
}

void TestQtService::concurrentStartsStartOneProcess()
{
    QVERIFY(install());
    QList<QProcess *> starters;
    // Four console starts at the same moment on one installed service.
    for (int i = 0; i < 4; ++i) {
        auto *process = new QProcess(this);
        process->start(program, QStringList());
        starters.append(process);
    }
    int started = 0;
    for (QProcess *process : starters) {
        QVERIFY(process->waitForFinished(60000));
        if (process->exitCode() == 0)
            ++started;
        else
            QCOMPARE(process->exitCode(), 252);
        delete process;
    }
    // Exactly one start won, and the events below show one service process.
    QCOMPARE(started, 1);
    QVERIFY(waitForState(SERVICE_RUNNING));
    QVERIFY(waitForEvent("start corvane-testsvc"));

    // Once running, a further start is refused with "already running".
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"corvane-testsvc", SERVICE_START);
    QVERIFY(!StartServiceW(service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // A console start against the running service also gives 252, and the service is not started
    // again.
    QCOMPARE(run({}).exitCode, 252);
    QCOMPARE(events().count("start corvane-testsvc"), 1);
}

void TestQtService::concurrentControllersAllReachTheService()
{
    QVERIFY(install());
    QVERIFY(startRunning());
    QList<QProcess *> controllers;
    // Ten commands (10..19) and a pause, all sent at once to one running service.
    for (int code = 10; code < 20; ++code) {
        auto *process = new QProcess(this);
        process->start(program, { "-c", QString::number(code) });
        controllers.append(process);
    }
    auto *pauser = new QProcess(this);
    pauser->start(program, { "-p" });
    controllers.append(pauser);
    for (QProcess *process : controllers) {
        QVERIFY(process->waitForFinished(60000));
        QCOMPARE(process->exitCode(), 0);
        delete process;
    }
    const QStringList seen = events();
    for (int code = 10; code < 20; ++code)
        QVERIFY2(seen.contains(QString("command %1").arg(code)), qPrintable(seen.join(',')));
    QVERIFY(seen.contains("pause"));
    // The status file stayed whole: state and process are still read back.
    QCOMPARE(state(), DWORD(SERVICE_PAUSED));
    // The pid is still read from the status file and names a live process.
    QVERIFY(processAlive(servicePid()));
}

void TestQtService::refusedControls_data()
{
    // The flags column is written to bin/flags, which the service reads instead of its default
    // CanBeSuspended.
    QTest::addColumn<int>("flags");
    QTest::addColumn<uint>("control");
    QTest::addColumn<uint>("error");
    QTest::newRow("pause without CanBeSuspended")
        << 0 << uint(SERVICE_CONTROL_PAUSE) << uint(ERROR_INVALID_SERVICE_CONTROL);
    QTest::newRow("continue without CanBeSuspended")
        << 0 << uint(SERVICE_CONTROL_CONTINUE) << uint(ERROR_INVALID_SERVICE_CONTROL);
    QTest::newRow("stop with CannotBeStopped")
        << 3 << uint(SERVICE_CONTROL_STOP) << uint(ERROR_INVALID_SERVICE_CONTROL);
    QTest::newRow("shutdown cannot be sent")
        << 5 << uint(SERVICE_CONTROL_SHUTDOWN) << uint(ERROR_INVALID_PARAMETER);
    // Code 256 is refused and code 128 is delivered, so through ControlService codes above the -c
    // switch's 0..127 still reach the service.
    QTest::newRow("code beyond 255") << 1 << 256u << uint(ERROR_INVALID_PARAMETER);
    // Interrogate is answered even with no flags set.
    QTest::newRow("interrogate is always answered")
        << 0 << uint(SERVICE_CONTROL_INTERROGATE) << uint(ERROR_SUCCESS);
    QTest::newRow("user code 128 is delivered") << 0 << 128u << uint(ERROR_SUCCESS);
}

void TestQtService::refusedControls()
{
    QFETCH(int, flags);
    QFETCH(uint, control);
    QFETCH(uint, error);
    QFile flagsFile(root->filePath("bin/flags"));
    QVERIFY(flagsFile.open(QIODevice::WriteOnly));
    // Written before install and start, because the service reads the file only when it is
    // constructed.
    flagsFile.write(QByteArray::number(flags));
    flagsFile.close();
    QVERIFY(install());
    QVERIFY(startRunning());

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, L"corvane-testsvc", SERVICE_ALL_ACCESS);
    QVERIFY(service);
    SERVICE_STATUS status {};
    SetLastError(ERROR_SUCCESS);
    const bool ok = ControlService(service, control, &status);
    // The error is read only when the control fails. A success is compared as ERROR_SUCCESS.
    QCOMPARE(uint(ok ? ERROR_SUCCESS : GetLastError()), error);
    QCOMPARE(state(), DWORD(SERVICE_RUNNING)); // a refused control changes nothing

    // A stopped service refuses every control as not started.
    const pid_t pid = servicePid();
    ::kill(pid, SIGKILL);
    QVERIFY(waitForState(SERVICE_STOPPED));
    // The handle opened while the service ran is reused, and every control on it now fails with
    // ERROR_SERVICE_NOT_ACTIVE.
    QVERIFY(!ControlService(service, SERVICE_CONTROL_INTERROGATE, &status));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void TestQtService::consoleProcessCannotConnectTheDispatcher()
{
    // Even with the marker set by hand, a process the manager did not start gets 1063.
    qputenv("CORVANE_SCM_SERVICE", kName.toUtf8());
    // One entry with a service main that does nothing, then the null entry that ends the table.
    SERVICE_TABLE_ENTRYW table[2]
        = { { const_cast<LPWSTR>(L"corvane-testsvc"), [](DWORD, LPWSTR *) {} },
              { nullptr, nullptr } };
    QVERIFY(!StartServiceCtrlDispatcherW(table));
    QCOMPARE(GetLastError(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    // Removing the variable again keeps it from reaching programs that later test functions start.
    // The second try shows that its absence gives the same 1063.
    qunsetenv("CORVANE_SCM_SERVICE");
    QVERIFY(!StartServiceCtrlDispatcherW(table));
    QCOMPARE(GetLastError(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

QTEST_GUILESS_MAIN(TestQtService)
#include "tst_qtservice.moc"
