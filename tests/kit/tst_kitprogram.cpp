// The installed program folder: cmake --install into a temporary prefix puts the programs and
// their libraries side by side with a RUNPATH of their own folder and the desktop entries
// beside them; the installed corvane-kit, started as corvane-desk starts it for an automatic
// repair, replaces a running service; the demo runs end to end on the installed programs.
// The test functions run in order and share the prefix.

#include "clientfixtures.h"
#include "commandrun.h"
#include "scm.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWaitMs = 60000;

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// X windows whose name matches pattern (xdotool's search).
QStringList windowsNamed(const QString &pattern)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), { "search", "--onlyvisible", "--name", pattern });
    search.waitForFinished(10000);
    return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestKitProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void installPutsTheProgramsInOneFolder_data();
    void installPutsTheProgramsInOneFolder();
    void desktopEntriesStartTheInstalledPrograms();
    void autoTrueReplacesARunningService();
    void demoRunsOnTheInstalledPrograms();

private:
    unsigned long state() const;
    pid_t servicePid() const;
    CommandRun agent(const QStringList &switches) const;

    QTemporaryDir temp;
    QString prefix;
    QString programDir;
    QString systemRoot;
    QProcess kit;
};

void TestKitProgram::initTestCase()
{
    QVERIFY(temp.isValid());
    prefix = temp.filePath("prefix");
    programDir = prefix + "/lib/corvane";
    systemRoot = temp.filePath("root");
    QVERIFY(QDir().mkpath(systemRoot));
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot));
    const CommandRun install = runCommand(
        "cmake", { "--install", CORVANE_BINARY_DIR, "--prefix", prefix }, QString(), 20000, 180000);
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
}

void TestKitProgram::cleanupTestCase()
{
    if (kit.state() != QProcess::NotRunning) {
        kit.kill();
        kit.waitForFinished();
    }
    const pid_t pid = servicePid();
    if (pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid))) {
        agent({ "-t" });
        agent({ "-u" });
    }
}

unsigned long TestKitProgram::state() const
{
    SERVICE_STATUS status {};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service
        = manager ? OpenServiceW(manager, L"corvane-agent", SERVICE_QUERY_STATUS) : nullptr;
    if (service) {
        QueryServiceStatus(service, &status);
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
    return status.dwCurrentState;
}

pid_t TestKitProgram::servicePid() const
{
    const QString status = readText(systemRoot + "/var/lib/corvane/scm/corvane-agent.status");
    for (const QString &line : status.split('\n')) {
        if (line.startsWith("Pid="))
            return pid_t(line.mid(4).toInt());
    }
    return 0;
}

CommandRun TestKitProgram::agent(const QStringList &switches) const
{
    return runCommand(programDir + "/corvane-agent", switches, programDir);
}

void TestKitProgram::installPutsTheProgramsInOneFolder_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("program");
    QTest::newRow("service") << "corvane-agent" << true;
    QTest::newRow("set-up tool") << "corvane-kit" << true;
    QTest::newRow("scheduling and upload library") << "libvantorel.so" << false;
    QTest::newRow("service manager library") << "libcorvane_scm.so" << false;
#ifdef DESK_PROGRAM
    QTest::newRow("client") << "corvane-desk" << true;
#endif
}

void TestKitProgram::installPutsTheProgramsInOneFolder()
{
    QFETCH(QString, file);
    QFETCH(bool, program);
    const QFileInfo info(programDir + '/' + file);
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    if (!program)
        return;
    QVERIFY(info.isExecutable());
    const CommandRun dynamic = runCommand("readelf", { "-d", info.filePath() });
    QCOMPARE(dynamic.exitCode, 0);
    QVERIFY2(dynamic.out.contains("(RUNPATH)") && dynamic.out.contains("[$ORIGIN]"),
        qPrintable(dynamic.out));
    // Nothing points back into the build.
    QVERIFY(!dynamic.out.contains(CORVANE_BINARY_DIR));
}

void TestKitProgram::desktopEntriesStartTheInstalledPrograms()
{
    QStringList entries { "corvane-kit" };
#ifdef DESK_PROGRAM
    entries << "corvane-desk";
#endif
    for (const QString &name : entries) {
        const QString path = prefix + "/share/applications/" + name + ".desktop";
        const QString text = readText(path);
        QVERIFY2(!text.isEmpty(), qPrintable(path));
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nIcon=nimbrel\n"));
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"%1/%2\"\n").arg(programDir, name)),
            qPrintable(text));
    }
}

void TestKitProgram::autoTrueReplacesARunningService()
{
    QCOMPARE(agent({ "-i" }).exitCode, 0);
    QCOMPARE(agent({}).exitCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return state() == SERVICE_RUNNING; }, kWaitMs));
    const pid_t before = servicePid();

    // As corvane-desk starts it for an automatic repair.
    kit.setProgram(programDir + "/corvane-kit");
    kit.setArguments(
        { '"' + programDir + "/corvane-desk\"", "--app=corvane-agent", "--auto=true" });
    kit.setWorkingDirectory(programDir);
    kit.setProcessChannelMode(QProcess::ForwardedChannels);
    kit.start();
    QVERIFY(kit.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !windowsNamed("^CorvaneKit$").isEmpty(); }, kWaitMs));
    // The box that says the sequence is done is titled after the program.
    QVERIFY(QTest::qWaitFor([&] { return !windowsNamed("^corvane-kit$").isEmpty(); }, 8 * kWaitMs));
    QCOMPARE(state(), SERVICE_RUNNING);
    const pid_t after = servicePid();
    QVERIFY(after > 0 && after != before);
    // The other process draws the box in its own time: keep the picture once the screen holds
    // still.
    QImage last;
    const bool drawn = QTest::qWaitFor(
        [&] {
            const QImage now = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const bool same = !last.isNull() && now == last;
            last = now;
            return same;
        },
        10000);
    if (drawn)
        saveScreen(QStringLiteral("auto-done"));
    QVERIFY(kit.state() == QProcess::Running);
    kit.kill();
    kit.waitForFinished();

    QCOMPARE(agent({ "-t" }).exitCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return state() == SERVICE_STOPPED; }, kWaitMs));
    QCOMPARE(agent({ "-u" }).exitCode, 0);
}

void TestKitProgram::demoRunsOnTheInstalledPrograms()
{
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVANE_PREFIX", prefix);
    env.insert("CORVANE_DEMO_DIR", temp.filePath("demo"));
    env.remove("CORVANE_SYSTEM_ROOT");
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(CORVANE_SOURCE_DIR "/scripts/demo", QStringList());
    QVERIFY(demo.waitForStarted());
    demo.closeWriteChannel();
    QVERIFY(demo.waitForFinished(240000));
    const QString out = QString::fromUtf8(demo.readAll());
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0, qPrintable(out));
    QVERIFY2(
        out.contains(QStringLiteral("demo: programs from %1").arg(programDir)), qPrintable(out));
    QVERIFY2(out.contains("demo: uploaded to ftp://"), qPrintable(out));
}

CORVANE_GUI_TEST_MAIN(TestKitProgram)
#include "tst_kitprogram.moc"
