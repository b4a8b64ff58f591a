// The decisions corvane-kit takes before and after it starts anything: dialog units, whether
// to ask for administrator rights and how, what pkexec's answer means, whether a step of the
// service program failed, the desktop user's group membership, --auto=true.

#include "corvanekitapp.h"
#include "dialogunits.h"
#include "elevation.h"
#include "groupmembership.h"
#include "kittexts.h"
#include "servicephrases.h"
#include "stepoutcome.h"
#include "systemroot.h"

#include <QtTest>

#include <pwd.h>

using Need = Elevation::Need;
using Refusal = Elevation::Refusal;
// Checks, with Qt Test's data-driven slots, the decisions the kit takes around a run. These are
// how dialog units become pixels, whether elevation is asked for and through which pkexec, and how
// pkexec's answer and each run of the service program are classed. It also covers who the desktop
// user is, which group commands follow, and when --auto=true starts the sequence. Each *_data slot
// builds named rows, and the slot of the same name fetches one row per run and compares a single
// call's result. Slots that change PATH or CORVANE_SYSTEM_ROOT put the saved value back before any
// comparison, so a failing row leaves later slots the same environment. The two Q_DECLARE_METATYPE
// lines let Need and Refusal be table columns.
Q_DECLARE_METATYPE(Elevation::Need)
Q_DECLARE_METATYPE(Elevation::Refusal)

namespace {

// An executable shell script in dir.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QString &body)
{
    // Returns an empty string when the file cannot be opened, which callers test with isEmpty
    // before running it; the body gets a /bin/sh shebang and the file is made readable, writable
    // and executable by its owner only, after it is closed.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// QTest runs each slot X once per row that X_data adds, and QFETCH reads that row's columns by
// name and type.
class TestKitRules : public QObject
{
    Q_OBJECT

private slots:
    void dialogUnitsRoundEachEdge_data();
    void dialogUnitsRoundEachEdge();
    void fontGivesWindowsBaseUnits();

    void elevationIsAskedOnlyWhereNeeded_data();
    void elevationIsAskedOnlyWhereNeeded();
    void pkexecRunsTheToolItself_data();
    void pkexecRunsTheToolItself();
    void mayWriteLooksAtTheNearestExistingFolder();
    void pkexecAnswerNamesTheRefusal_data();
    void pkexecAnswerNamesTheRefusal();
    void pkexecIsRunAndItsAnswerRead_data();
    void pkexecIsRunAndItsAnswerRead();
    void refusalSaysWhatToDo_data();
    void refusalSaysWhatToDo();

    void stepOutcomeReadsTheProgramsFailureLines_data();
    void stepOutcomeReadsTheProgramsFailureLines();
    void aButtonCountsItsStepsFailures_data();
    void aButtonCountsItsStepsFailures();

    void systemRootComesFromTheEnvironment_data();
    void systemRootComesFromTheEnvironment();

    void desktopUserComesFromPkexecOrSudo_data();
    void desktopUserComesFromPkexecOrSudo();
    void membershipCommands_data();
    void membershipCommands();
    void membershipIsReadFromTheUserDatabase();

    void autoTrueStartsTheSequence_data();
    void autoTrueStartsTheSequence();
};

// Horizontal units are quarters of baseX and vertical ones eighths of baseY. In the first row 12 *
// 8 / 4 = 24 and 17 * 16 / 8 = 34. Width and height are the differences of the rounded edges, not
// scaled sizes. In "halves" the bottom edge is 59 * 12 / 8 = 88.5, which rounds to 89, so the
// height is 89 - 68 = 21.
void TestKitRules::dialogUnitsRoundEachEdge_data()
{
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // 8 x 16 is the classic "MS Shell Dlg" 9 pt at 96 dpi: twice the units across, 2 down.
    QTest::newRow("whole multiples") << 8 << 16 << QRect(12, 17, 64, 14) << QRect(24, 34, 128, 28);
    // 17 * 15 / 8 = 31.875 and 31 * 15 / 8 = 58.125: the edges round, the height follows.
    QTest::newRow("fractions") << 6 << 15 << QRect(12, 17, 64, 14) << QRect(18, 32, 96, 26);
    // 91 * 7 / 4 = 159.25, 155 * 7 / 4 = 271.25; half rounds up: 45 * 12 / 8 = 67.5.
    QTest::newRow("halves") << 7 << 12 << QRect(91, 45, 64, 14) << QRect(159, 68, 112, 21);
}

void TestKitRules::dialogUnitsRoundEachEdge()
{
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    QCOMPARE(DialogUnits(baseX, baseY).toPixels(units), pixels);
}

// The expected values are computed from the same font metrics rather than written as pixels, so
// the test holds with whatever font the machine resolves for a 9 pt default font.
void TestKitRules::fontGivesWindowsBaseUnits()
{
    QFont font;
    font.setPointSize(9);
    const QFontMetrics metrics(font);
    const DialogUnits units(font);
    const int letters
        = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // letters / 26 is twice the mean width of the 52 letters, truncated; adding 1 before halving
    // rounds half up. For example, a total advance of 338 gives 338 / 26 = 13 and (13 + 1) / 2 = 7
    // for a mean width of 6.5.
    QCOMPARE(units.baseX(), (letters / 26 + 1) / 2);
    QCOMPARE(units.baseY(), metrics.height());
}

// The columns follow decide's parameter order. Being root, a test system root, or write access to
// the manager's folder each give None even with pkexec present. Only a real-root user without
// write access depends on pkexec: Pkexec if it is there, Refuse if not.
void TestKitRules::elevationIsAskedOnlyWhereNeeded_data()
{
    QTest::addColumn<bool>("isRoot");
    QTest::addColumn<bool>("realRoot");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("pkexec");
    QTest::addColumn<Need>("need");
    QTest::newRow("root") << true << true << false << true << Need::None;
    QTest::newRow("test root") << false << false << false << true << Need::None;
    QTest::newRow("user who may write the manager's folder")
        << false << true << true << true << Need::None;
    QTest::newRow("user, pkexec there") << false << true << false << true << Need::Pkexec;
    QTest::newRow("user, no pkexec") << false << true << false << false << Need::Refuse;
}

void TestKitRules::elevationIsAskedOnlyWhereNeeded()
{
    QFETCH(bool, isRoot);
    QFETCH(bool, realRoot);
    QFETCH(bool, writable);
    QFETCH(bool, pkexec);
    QFETCH(Need, need);
    QCOMPARE(Elevation::decide(isRoot, realRoot, writable, pkexec), need);
}

// The first row keeps the quotes around the client's path: the expected list is the tool followed
// by the arguments unchanged, so nothing is unquoted or split.
void TestKitRules::pkexecRunsTheToolItself_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("automatic repair from the client")
        << QStringList { "\"/opt/corvane/corvane-desk\"", "--app=corvane-agent", "--auto=true" };
    QTest::newRow("no arguments") << QStringList {};
}

// Not /usr/bin/env or anything found through PATH: the prompt must name the tool, and polkit's
// action for it keeps the display.
void TestKitRules::pkexecRunsTheToolItself()
{
    QFETCH(QStringList, arguments);
    const QString tool = QStringLiteral("/usr/local/lib/corvane/corvane-kit");
    // pkexecArguments puts the tool's absolute path first and adds no wrapper before it.
    QCOMPARE(Elevation::pkexecArguments(tool, arguments), QStringList { tool } + arguments);
    // A decoy pkexec first in PATH, where a lookup through PATH would take it.
    QTemporaryDir decoyDir;
    QVERIFY(decoyDir.isValid());
    const QString decoy = decoyDir.filePath(QStringLiteral("pkexec"));
    QFile script(decoy);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // The decoy's folder is put ahead of the saved PATH, and the old PATH is put back before any
    // comparison can end the slot.
    qputenv("PATH", QFile::encodeName(decoyDir.path()) + ':' + path);
    const QString found = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    const QString pkexec = Elevation::pkexecPath();
    qputenv("PATH", path);
    // This proves a PATH lookup really would have chosen the decoy, so the next check cannot pass
    // just because no other pkexec is on PATH.
    QCOMPARE(found, decoy);
    QVERIFY2(pkexec != decoy, qPrintable(pkexec));
    // pkexecPath is either empty or the one fixed path. It is empty exactly when that file is not
    // executable on the machine running the test.
    QVERIFY(pkexec.isEmpty() || pkexec == QLatin1String("/usr/bin/pkexec"));
    QCOMPARE(pkexec.isEmpty(), !QFileInfo(QStringLiteral("/usr/bin/pkexec")).isExecutable());
}

void TestKitRules::mayWriteLooksAtTheNearestExistingFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // None of var/lib/corvane/scm exists inside the temporary folder, so the writable temporary
    // folder itself, the nearest existing ancestor, decides.
    QVERIFY(Elevation::mayWrite(dir.filePath("var/lib/corvane/scm")));
    // An empty regular file is made so that the nearest existing path under the next call is a
    // file, not a folder.
    QFile file(dir.filePath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A file where a folder should be can never hold the manager's records.
    QVERIFY(!Elevation::mayWrite(dir.filePath("plain/scm")));
}

// Only exit code 127 from a run that happened is read as pkexec refusing, and then its error text
// picks the kind. The reason column is compared for PkexecFailed rows only.
void TestKitRules::pkexecAnswerNamesTheRefusal_data()
{
    QTest::addColumn<bool>("ran");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("reason");
    const QString notAuthorized = "Error executing command as another user: Not authorized\n\n"
                                  "This incident has been reported.\n";
    // The expected reason is just the first line of what pkexec printed; the blank line and the
    // report line after it are dropped.
    QTest::newRow("not authorized") << true << 127 << notAuthorized << Refusal::NotAuthorized
                                    << "Error executing command as another user: Not authorized";
    // pkexec's words when no agent of the session answers: without a terminal it cannot start
    // its own textual one (a window-manager session, or the tool started from a menu)...
    QTest::newRow("no authentication agent, no terminal")
        << true << 127
        << "Error creating textual authentication agent: Error opening current controlling "
           "terminal for the process (`/dev/tty'): No such device or address "
           "(polkit-error-quark, 0)\n"
        << Refusal::NoAuthenticationAgent << "";
    // ...or polkit found none at all.
    QTest::newRow("no authentication agent found")
        << true << 127
        << "Error executing command as another user: No authentication agent found.\n"
        << Refusal::NoAuthenticationAgent << "";
    // Any other text with 127 is PkexecFailed, and its reason is that text without the trailing
    // newline.
    QTest::newRow("another failure of pkexec")
        << true << 127
        << "Error getting authority: Error initializing authority: Could not "
           "connect: No such file or directory\n"
        << Refusal::PkexecFailed
        << "Error getting authority: Error initializing authority: Could not connect: No such "
           "file or directory";
    // With 127 and nothing printed, the reason falls back to naming the exit code.
    QTest::newRow("127 without a word") << true << 127 << "" << Refusal::PkexecFailed
                                        << "exit code 127";
    // Codes 126 and 0 both give None, so a dismissed dialog is not shown as a refusal.
    QTest::newRow("the user dismissed the dialog") << true << 126 << "" << Refusal::None << "";
    QTest::newRow("the elevated tool ended well") << true << 0 << "" << Refusal::None << "";
    // Its own code, even with pkexec's words in what it printed.
    QTest::newRow("the elevated tool's own failure")
        << true << 1 << notAuthorized << Refusal::None << "";
    // When pkexec did not run, the reason is whatever error text was captured, or a fixed sentence
    // when there is none.
    QTest::newRow("pkexec did not run") << false << 0 << "" << Refusal::PkexecFailed
                                        << "pkexec did not run";
    QTest::newRow("pkexec could not be started")
        << false << 0 << "execve: Permission denied" << Refusal::PkexecFailed
        << "execve: Permission denied";
}

void TestKitRules::pkexecAnswerNamesTheRefusal()
{
    QFETCH(bool, ran);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);
    QFETCH(Refusal, refusal);
    QFETCH(QString, reason);
    Elevation::PkexecAnswer answer;
    answer.ran = ran;
    answer.exitCode = exitCode;
    answer.errors = errors;
    QCOMPARE(Elevation::refusalOf(answer), refusal);
    if (refusal == Refusal::PkexecFailed)
        QCOMPARE(Elevation::pkexecReason(answer), reason);
}

// The rows reuse polkit's words and exit codes, and the slot runs the script through runPkexec as
// a real process.
void TestKitRules::pkexecIsRunAndItsAnswerRead_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Refusal>("refusal");
    // A stand-in for /usr/bin/pkexec: its words and codes are polkit's.
    QTest::newRow("refuses") << "echo 'Error executing command as another user: Not authorized' >&2\n"
                                "echo >&2; echo 'This incident has been reported.' >&2\nexit 127"
                             << 127 << Refusal::NotAuthorized;
    QTest::newRow("finds no authentication agent")
        << "echo 'Error creating textual authentication agent: Error opening current controlling "
           "terminal for the process (`/dev/tty'\\''): No such device or address "
           "(polkit-error-quark, 0)' >&2\nexit 127"
        << 127 << Refusal::NoAuthenticationAgent;
    // shift drops the tool path that comes first, as pkexec consumes it, and exit 3 stands for the
    // tool's own result, which must come back as None with code 3.
    QTest::newRow("runs the tool, which ends with its own code")
        << "shift; exit 3" << 3 << Refusal::None;
    // The script kills its own shell with a signal, so no exit code is expected. The row expects
    // PkexecFailed, and the exit code is compared only when answer.ran holds.
    QTest::newRow("killed") << "kill -9 $$" << 0 << Refusal::PkexecFailed;
}

void TestKitRules::pkexecIsRunAndItsAnswerRead()
{
    QFETCH(QString, body);
    QFETCH(int, exitCode);
    QFETCH(Refusal, refusal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString called = dir.filePath("called");
    // The prefix writes each argument on its own line to the file called before the row's body
    // runs. Even the killed row therefore leaves a record of what it was given.
    const QString pkexec = writeScript(dir, "pkexec",
        QStringLiteral("for a in \"$@\"; do echo \"$a\"; done > '%1'\n").arg(called) + body);
    QVERIFY(!pkexec.isEmpty());
    const QStringList arguments = Elevation::pkexecArguments(
        "/usr/local/lib/corvane/corvane-kit", { "/usr/local/lib/corvane/corvane-desk", "--auto=true" });
    const Elevation::PkexecAnswer answer = Elevation::runPkexec(pkexec, arguments);
    QCOMPARE(Elevation::refusalOf(answer), refusal);
    if (answer.ran)
        QCOMPARE(answer.exitCode, exitCode);
    QFile file(called);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting on newlines and skipping empty parts gives back the list, because none of these
    // arguments is empty or holds a newline.
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts), arguments);
}

// Every text must name the need for administrator rights and mention root. The NotAuthorized row
// expects the words Not authorized although the slot passes a different reason, so that text
// carries its own words. The no-agent row expects two commands joined by a CR LF pair.
void TestKitRules::refusalSaysWhatToDo_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("pkexec missing")
        << Refusal::PkexecMissing
        << QStringList { "需要管理员权限", "没有安装 pkexec", "请安装 pkexec", "root" };
    QTest::newRow("not authorized") << Refusal::NotAuthorized
                                    << QStringList { "需要管理员权限", "Not authorized", "root" };
    QTest::newRow("no authentication agent")
        << Refusal::NoAuthenticationAgent
        << QStringList { "需要管理员权限", "没有运行 polkit 认证代理", "桌面环境自带的认证代理",
               "apt-get install lxpolkit\r\nlxpolkit &", "root" };
    // The PkexecFailed text is expected to contain the reason the slot passes in.
    QTest::newRow("pkexec failed")
        << Refusal::PkexecFailed
        << QStringList { "需要管理员权限", "Error getting authority", "root" };
}

void TestKitRules::refusalSaysWhatToDo()
{
    QFETCH(Refusal, refusal);
    QFETCH(QStringList, parts);
    const QString reason = "Error getting authority";
    const QString text = CCorvaneKitApp::refusalText(refusal, reason);
    for (const QString &part : parts)
        QVERIFY2(text.contains(part), qPrintable(text));
    // The causes are told apart.
    for (Refusal other : { Refusal::PkexecMissing, Refusal::NotAuthorized,
             Refusal::NoAuthenticationAgent, Refusal::PkexecFailed }) {
        if (other != refusal)
            QVERIFY(CCorvaneKitApp::refusalText(other, reason) != text);
    }
    // None has no refusal to explain and must give an empty text, even with an empty reason.
    QVERIFY(CCorvaneKitApp::refusalText(Refusal::None, QString()).isEmpty());
}

// Columns are the switches given to the service program, its exit code, whether it ended by a
// signal, what it printed, the expected failure line, and nothingToStop. An empty line means the
// step did not fail.
void TestKitRules::stepOutcomeReadsTheProgramsFailureLines_data()
{
    using namespace ServicePhrases;
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("nothingToStop");
    // The program's lines are made from its own phrases, as it prints them.
    const auto withReason = [](const QString &line, const char *reason) {
        return QString::asprintf(kFailureWithReason, qUtf8Printable(line), reason);
    };
    const auto code = [](const char *meaning) { return QString::asprintf(kManagerError, meaning); };
    const QString denied = withReason(kStopFailed, "Access is denied.");
    const QString debug = "load schedule from config nightly -> 0 30 2 * * ?\n";
    // A stop with exit code 0 still fails on its printed failure line, so the lines decide and not
    // only the code. The debug line before it is skipped, and the trailing newline is not part of
    // the line.
    QTest::newRow("stop refused, exit code 0")
        << QStringList { "-t" } << 0 << false << debug + denied + "\n"
        << denied << false;
    // nothingToStop is set only for a stop whose reason is that the service is not active or does
    // not exist. The earlier "stopping (...)" line, which contains the same phrase, is not taken
    // as the failure line.
    QTest::newRow("stop of a service that is not running")
        << QStringList { "-t" } << 0 << false
        << "stopping (" + QString(kServiceNotActive) + ")\n"
            + withReason(kStopFailed, kServiceNotActive)
        << withReason(kStopFailed, kServiceNotActive) << true;
    QTest::newRow("stop of a service that is not installed")
        << QStringList { "-t" } << 0 << false << withReason(kStopFailed, kServiceDoesNotExist)
        << withReason(kStopFailed, kServiceDoesNotExist) << true;
    // Only a stop has nothing to stop.
    QTest::newRow("pause refused")
        << QStringList { "-p" } << 0 << false << withReason(kPauseFailed, kServiceNotActive) + "\n"
        << withReason(kPauseFailed, kServiceNotActive) << false;
    QTest::newRow("resume refused")
        << QStringList { "-r" } << 0 << false << withReason(kResumeFailed, kServiceNotActive)
        << withReason(kResumeFailed, kServiceNotActive) << false;
    // A command failure line is formatted with the command number 5 that the -c switch was given.
    const QString notSent = withReason(QString::asprintf(kCommandFailed, 5), kServiceNotActive);
    QTest::newRow("command not sent")
        << QStringList { "-c", "5" } << 0 << false << notSent << notSent << false;
    const QString notInstalled = QString::asprintf(kInstallFailed, "corvane-agent");
    // When the manager's error line follows a step failure, the two are joined with one space,
    // without their line ends.
    QTest::newRow("install refused, with the manager's code")
        << QStringList { "-i" } << 255 << false
        << notInstalled + "\n" + code("5 (Access is denied.)") + "\n"
        << notInstalled + " " + code("5 (Access is denied.)") << false;
    // A switch that could not look the service up goes on as if it were not installed.
    const QString lookUp = QString::asprintf(kInstalledCheckFailed, "5 (Access is denied.)");
    // The look-up failure is reported for -u, trimmed of its line end, although the run then goes
    // on and says the service is not installed.
    QTest::newRow("uninstall that could not look the service up")
        << QStringList { "-u" } << 0 << false
        << lookUp + "The service corvane-agent is not installed\n"
        << lookUp.trimmed() << false;
    // Here the install's own failure and the manager's code win over the earlier look-up line, and
    // the intermediate OpenSCManager line ending in CR LF is not taken either.
    QTest::newRow("install refused after a failed look-up")
        << QStringList { "-i" } << 255 << false
        << lookUp + "[install] OpenSCManager failed, error 5 (Access is denied.)\r\n" + notInstalled
            + "\n" + code("5 (Access is denied.)")
        << notInstalled + " " + code("5 (Access is denied.)") << false;
    const QString notUninstalled = QString::asprintf(kUninstallFailed, "corvane-agent");
    // The first line, with its trailing space and CR LF, is not one of the program's failure
    // phrases and is passed over for the uninstall failure plus code.
    QTest::newRow("uninstall refused")
        << QStringList { "-u" } << 255 << false
        << "OpenSCManager failed, error: 5 (Access is denied.) \r\n" + notUninstalled + "\n"
            + code("5 (Access is denied.)")
        << notUninstalled + " " + code("5 (Access is denied.)") << false;
    const QString notStarted = QString::asprintf(kStartFailed, "corvane-agent");
    const QString doesNotExist = QString("1060 (") + kServiceDoesNotExist + ")";
    QTest::newRow("start refused") << QStringList {} << 252 << false
                                   << notStarted + "\n" + code(qPrintable(doesNotExist)) + "\n"
                                   << notStarted + " " + code(qPrintable(doesNotExist)) << false;
    const QString running = QString("1056 (") + kServiceAlreadyRunning + ")";
    QTest::newRow("start of a service that runs already")
        << QStringList {} << 252 << false << notStarted + "\n" + code(qPrintable(running)) + "\n"
        << notStarted + " " + code(qPrintable(running)) << false;
    // The dispatcher line comes before the start failure and is the one reported; the start
    // failure has no manager code after it here.
    const QString silent = QString::asprintf(kDispatcherSilent, 20);
    QTest::newRow("dispatcher silent")
        << QStringList {} << 252 << false << silent + "\n" + notStarted << silent << false;
    const QString noLibrary
        = QString::asprintf(kLibraryNotLoaded, "libcorvane_scm.so on the library path (not found)");
    // The status text before the library line is not a failure, so the library line alone is
    // reported.
    QTest::newRow("manager library missing")
        << QStringList { "-v" } << 0 << false << "is not installed and not running\n" + noLibrary
        << noLibrary << false;
    const QString partLibrary
        = QString::asprintf(kLibraryIncomplete, "/opt/corvane/libcorvane_scm.so", "ScmErrorText");
    QTest::newRow("manager library incomplete")
        << QStringList { "-t" } << 0 << false << partLibrary << partLibrary << false;
    QTest::newRow("program without firewall rules")
        << QStringList { "-f" } << 0 << false << QString(kNoFirewallRules)
        << QString(kNoFirewallRules) << false;
    const QString noPort = QString::asprintf(kFirewallNoPort, 0);
    // The first firewall line is taken without its line end, although a rule failure line follows
    // it.
    QTest::newRow("firewall without a port")
        << QStringList { "-f" } << 0 << false
        << noPort + QString::asprintf(kFirewallRuleFailed, "无效参数") + "\n"
        << noPort.trimmed() << false;
    const QString noProgram = QString::asprintf(kFirewallNoProgram, "/opt/corvane/corvane-agent");
    // The long switch -firewall is read as the firewall switch, the same as -f.
    QTest::newRow("firewall without its program")
        << QStringList { "-firewall" } << 0 << false << noProgram << noProgram.trimmed() << false;
    const QString profileStep = QString::asprintf(kFirewallStepFailed, "put_Port", 0x80070005ul);
    QTest::newRow("firewall profile step")
        << QStringList { "-f" } << 0 << false << "[INFO] local listen port 4100\r\n" + profileStep
        << profileStep.trimmed() << false;
    // With no failure text, a nonzero exit code still fails the step, and the line falls back to a
    // text naming the code 255.
    QTest::newRow("exit code without a word") << QStringList { "-i" } << 255 << false << ""
                                              << "退出码 255" << false;
    // A run ended by a signal fails with a fixed text even though the exit code is 0 and nothing
    // was printed.
    QTest::newRow("ended by a signal") << QStringList { "-t" } << 0 << true << ""
                                       << "服务程序异常终止。" << false;

    // What is not a failure of the step.
    QTest::newRow("installed") << QStringList { "-i" } << 0 << false
                               << "The service corvane-agent has been installed under: "
                                  "/opt/corvane/corvane-agent\n"
                               << "" << false;
    QTest::newRow("installed already")
        << QStringList { "-i" } << 0 << false << "The service corvane-agent is already installed\n"
        << "" << false;
    QTest::newRow("not installed, nothing to remove")
        << QStringList { "-u" } << 0 << false << "The service corvane-agent is not installed\n"
        << "" << false;
    QTest::newRow("firewall rules added")
        << QStringList { "-f" } << 0 << false
        << "[INFO] local listen port 4100\r\nAuthorized application /opt/corvane/corvane-agent "
           "is now enabled in the firewall.\nPort 4100 is now open in the firewall.\n"
        << "" << false;
    // An engine line beside a switch is not the switch's failure, nor a firewall step's.
    const QString engine
        = "execSQLite3 failed! 数据库执行失败! (index idx_name: ...)\n[ERROR] upload failed\n";
    // Engine error lines carry none of the program's failure phrases and do not fail a control
    // switch.
    QTest::newRow("an engine line beside a control switch")
        << QStringList { "-t" } << 0 << false << engine << "" << false;
    QTest::newRow("an engine line beside the firewall switch")
        << QStringList { "-f" } << 0 << false << engine << "" << false;
    // The firewall's lines count for the firewall switch only.
    QTest::newRow("a firewall line beside another switch")
        << QStringList { "-v" } << 0 << false << profileStep << "" << false;
}

void TestKitRules::stepOutcomeReadsTheProgramsFailureLines()
{
    QFETCH(QStringList, switches);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QString, output);
    QFETCH(QString, line);
    QFETCH(bool, nothingToStop);
    const StepOutcome outcome = StepOutcome::fromRun(switches, exitCode, crashed, output);
    QCOMPARE(outcome.failed(), !line.isEmpty());
    QCOMPARE(outcome.line(), line);
    QCOMPARE(outcome.nothingToStop(), nothingToStop);
}

// Counts is stored as an int column because only Need and Refusal are declared as metatypes; the
// slot converts it back. Yes counts any failure. UnlessNothingToStop drops a stop of a service
// that is not active. No counts none. UnlessAlreadyRunning drops only a start refused because the
// service already runs.
void TestKitRules::aButtonCountsItsStepsFailures_data()
{
    using Counts = StepOutcome::Counts;
    using namespace ServicePhrases;
    QTest::addColumn<int>("counts");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("failed");
    const QString denied = QString::asprintf(kFailureWithReason, kStopFailed, "Access is denied.");
    const QString notRunning
        = QString::asprintf(kFailureWithReason, kStopFailed, kServiceNotActive);
    // A stop that counts fails even when there was nothing to stop, unlike the stop run before an
    // uninstall.
    QTest::newRow("a stop that counts, refused") << int(Counts::Yes) << denied << true;
    QTest::newRow("a stop that counts, nothing to stop") << int(Counts::Yes) << notRunning << true;
    QTest::newRow("a stop before the uninstall, refused")
        << int(Counts::UnlessNothingToStop) << denied << true;
    QTest::newRow("a stop before the uninstall, nothing to stop")
        << int(Counts::UnlessNothingToStop) << notRunning << false;
    QTest::newRow("a pause before the start, refused") << int(Counts::No) << denied << false;
    const QString notStarted = QString::asprintf(kStartFailed, "corvane-agent");
    const auto startWith = [&](const QString &meaning) {
        return notStarted + "\n" + QString::asprintf(kManagerError, qPrintable(meaning)) + "\n";
    };
    // Only the already-running code is forgiven; the refused start and the refused stop below
    // still count as failures.
    QTest::newRow("a start, running already")
        << int(Counts::UnlessAlreadyRunning) << startWith(QString("1056 (") + kServiceAlreadyRunning + ")")
        << false;
    QTest::newRow("a start, refused")
        << int(Counts::UnlessAlreadyRunning) << startWith("5 (Access is denied.)") << true;
    QTest::newRow("a stop that counts unless running already, refused")
        << int(Counts::UnlessAlreadyRunning) << denied << true;
    // Empty output gives no failure under any rule, shown here with the strictest one.
    QTest::newRow("a step that went well") << int(Counts::Yes) << "" << false;
}

void TestKitRules::aButtonCountsItsStepsFailures()
{
    QFETCH(int, counts);
    QFETCH(QString, output);
    QFETCH(bool, failed);
    // Every row is run as -t with exit code 0. The start lines of the start rows are read under -t
    // too, so their failure comes from the printed text alone.
    const StepOutcome outcome = StepOutcome::fromRun({ "-t" }, 0, false, output);
    QCOMPARE(outcome.failedFor(StepOutcome::Counts(counts)), failed);
}

void TestKitRules::systemRootComesFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("real");
    QTest::addColumn<QString>("managerFolder");
    QTest::newRow("unset") << QByteArray() << true << "/var/lib/corvane/scm";
    QTest::newRow("slash") << QByteArray("/") << true << "/var/lib/corvane/scm";
    // A root with a trailing slash is joined without doubling it: "/tmp/t/" plus the folder gives
    // /tmp/t/var/lib/corvane/scm. Unset and "/" both count as the real root.
    QTest::newRow("test root") << QByteArray("/tmp/t/") << false << "/tmp/t/var/lib/corvane/scm";
}

void TestKitRules::systemRootComesFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, real);
    QFETCH(QString, managerFolder);
    // The variable's value is saved, and set again right after the two calls, before either
    // comparison.
    const QByteArray saved = qgetenv("CORVANE_SYSTEM_ROOT");
    if (value.isNull())
        qunsetenv("CORVANE_SYSTEM_ROOT");
    else
        qputenv("CORVANE_SYSTEM_ROOT", value);
    const bool isReal = isRealSystemRoot();
    const QString folder = serviceManagerFolder();
    qputenv("CORVANE_SYSTEM_ROOT", saved);
    QCOMPARE(isReal, real);
    QCOMPARE(folder, managerFolder);
}

void TestKitRules::desktopUserComesFromPkexecOrSudo_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("user");
    // The uid of nobody is read from the user database so the pkexec rows work where nobody has a
    // different uid; a fixed uid is used when there is no such entry.
    const passwd *nobody = getpwnam("nobody");
    const QString nobodyUid = nobody ? QString::number(nobody->pw_uid) : QString("65534");
    QTest::newRow("pkexec") << QStringList { "PKEXEC_UID=" + nobodyUid } << "nobody";
    // PKEXEC_UID is taken before SUDO_USER when both are set.
    QTest::newRow("pkexec before sudo")
        << QStringList { "PKEXEC_UID=" + nobodyUid, "SUDO_USER=daemon" } << "nobody";
    QTest::newRow("sudo") << QStringList { "SUDO_USER=nobody" } << "nobody";
    // A sudo name not in the user database gives no desktop user rather than the raw name.
    QTest::newRow("sudo naming no user") << QStringList { "SUDO_USER=corvane-no-such-user" } << "";
    // A request started by root, by uid or by name, has no separate desktop user, and neither has
    // a run with neither variable set.
    QTest::newRow("pkexec from root") << QStringList { "PKEXEC_UID=0" } << "";
    QTest::newRow("sudo from root") << QStringList { "SUDO_USER=root" } << "";
    QTest::newRow("root at the console") << QStringList {} << "";
}

void TestKitRules::desktopUserComesFromPkexecOrSudo()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, user);
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    QCOMPARE(GroupMembership::desktopUser(env), user);
}

void TestKitRules::membershipCommands_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("groupExists");
    QTest::addColumn<bool>("isMember");
    QTest::addColumn<QList<QStringList>>("commands");
    // The "--" ends usermod's options, so the user name is never read as an option.
    const QStringList add { "usermod", "--append", "--groups", "corvane", "--", "alice" };
    const QStringList create { "groupadd", "--system", "corvane" };
    // Nothing is run for a member already or when there is no desktop user. Otherwise the user is
    // added, and when the group is missing it is created first, in that order.
    QTest::newRow("member already") << "alice" << true << true << QList<QStringList> {};
    QTest::newRow("not a member") << "alice" << true << false << QList<QStringList> { add };
    QTest::newRow("no group yet") << "alice" << false << false
                                  << QList<QStringList> { create, add };
    QTest::newRow("no desktop user") << "" << false << false << QList<QStringList> {};
}

void TestKitRules::membershipCommands()
{
    QFETCH(QString, user);
    QFETCH(bool, groupExists);
    QFETCH(bool, isMember);
    QFETCH(QList<QStringList>, commands);
    QCOMPARE(GroupMembership::commands(user, "corvane", groupExists, isMember), commands);
}

// These checks read the machine's own user and group database and assume a root user and root
// group exist there.
void TestKitRules::membershipIsReadFromTheUserDatabase()
{
    QVERIFY(GroupMembership::groupExists("root"));
    QVERIFY(!GroupMembership::groupExists("corvane-no-such-group"));
    // The primary group counts as well as the supplementary ones.
    QVERIFY(GroupMembership::isMember("root", "root"));
    QVERIFY(!GroupMembership::isMember("corvane-no-such-user", "root"));
    QVERIFY(!GroupMembership::isMember("root", "corvane-no-such-group"));
}

// Only an exact --auto=true after the first element counts. The first element is the program path
// and is ignored, which the last row shows, and any other value of --auto is false.
void TestKitRules::autoTrueStartsTheSequence_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic repair") << QStringList { "corvane-kit",
        "\"/opt/corvane/corvane-desk\"", "--app=corvane-agent", "--auto=true" }
                                      << true;
    QTest::newRow("repair button") << QStringList { "corvane-kit", "\"/opt/corvane/corvane-desk\"",
        "--app=corvane-agent" } << false;
    QTest::newRow("no arguments") << QStringList { "corvane-kit" } << false;
    QTest::newRow("other value") << QStringList { "corvane-kit", "--auto=false" } << false;
    QTest::newRow("program path only") << QStringList { "--auto=true" } << false;
}

void TestKitRules::autoTrueStartsTheSequence()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, automatic);
    QCOMPARE(CCorvaneKitApp::autoRequested(arguments), automatic);
}

// QTEST_MAIN creates the application object that QFont and QFontMetrics need before running the
// slots. The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestKitRules)
#include "tst_kitrules.moc"
