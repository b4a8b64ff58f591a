// The installed program folder: the README's cmake --install with the prefix /usr/local, staged
// under DESTDIR in a temporary folder, puts the programs and their libraries side by side with a
// RUNPATH of their own folder, the desktop entries under the prefix and corvane-kit's polkit
// action in polkit's own folder; the installed corvane-kit, started as corvane-desk starts it for
// an automatic repair, replaces a running service; the demo runs end to end on the installed
// programs. The test functions run in order and share the staged installation.

#include "agentroot.h"
#include "clientfixtures.h"
#include "commandrun.h"
#include "scm.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QXmlStreamReader>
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

// The process that owns an X window (_NET_WM_PID), 0 when unknown.
qint64 windowPid(const QString &window)
{
    QProcess query;
    query.start(QStringLiteral("xdotool"), { "getwindowpid", window });
    query.waitForFinished(10000);
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed().toLongLong();
}

// Socket inodes of pid's open TCP connections to 127.0.0.1:port that are established.
bool hasConnectionTo(qint64 pid, int port)
{
    QSet<QString> inodes;
    const QString wanted
        = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString &line : readText(QStringLiteral("/proc/net/tcp")).split('\n').mid(1)) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields.at(2) == wanted && fields.at(3) == QLatin1String("01"))
            inodes.insert(fields.at(9));
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:["))) {
            const QString inode = target.section('[', 1).section(']', 0, 0);
            if (inodes.contains(inode))
                return true;
        }
    }
    return false;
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
    void polkitActionRunsTheInstalledToolWithItsDisplay();
    void autoTrueReplacesARunningService();
#ifdef DESK_PROGRAM
    void repairFromTheClientInstallsAndStartsTheService();
#endif
    void demoRunsOnTheInstalledPrograms();

private:
    qint64 servicePid() const { return agentServicePid(systemRoot); }
    CommandRun agent(const QStringList &switches) const;

    QTemporaryDir temp;
    // What the programs are installed for, and where the staged files lie (DESTDIR + prefix).
    const QString installPrefix = QStringLiteral("/usr/local");
    QString stage;
    QString prefix;
    QString programDir;
    QString systemRoot;
    QProcess kit;
    QProcess desk;
    qint64 repairKitPid = 0;
};

void TestKitProgram::initTestCase()
{
    QVERIFY(temp.isValid());
    stage = temp.filePath("stage");
    prefix = stage + installPrefix;
    programDir = prefix + "/lib/corvane";
    systemRoot = temp.filePath("root");
    QVERIFY(QDir().mkpath(systemRoot));
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot));
    // Staged: nothing goes to the machine's own /usr/local or polkit folder.
    qputenv("DESTDIR", QFile::encodeName(stage));
    const CommandRun install = runCommand("cmake",
        { "--install", CORVANE_BINARY_DIR, "--prefix", installPrefix }, QString(), 20000, 180000);
    qunsetenv("DESTDIR");
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
}

void TestKitProgram::cleanupTestCase()
{
    for (QProcess *process : { &kit, &desk }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    // The tool the client started for its repair, known by the id its window gave.
    if (repairKitPid > 0)
        ::kill(pid_t(repairKitPid), SIGKILL);
    const qint64 pid = servicePid();
    if (pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid))) {
        agent({ "-t" });
        agent({ "-u" });
    }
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
        // The installed path, not the staged one.
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"%1/lib/corvane/%2\"\n").arg(installPrefix, name)),
            qPrintable(text));
    }
}

// pkexec runs the program of the action whose exec.path names it, keeping the display when
// allow_gui is set: the password prompt then names corvane-kit. polkitd reads actions from its
// own folder only, so the action goes there whatever the prefix.
void TestKitProgram::polkitActionRunsTheInstalledToolWithItsDisplay()
{
    QString actionsDir;
    const QString cache = readText(CORVANE_BINARY_DIR "/CMakeCache.txt");
    for (const QString &line : cache.split('\n')) {
        if (line.startsWith(QLatin1String("CORVANE_POLKIT_ACTIONS_DIR:")))
            actionsDir = line.section('=', 1);
    }
    QVERIFY2(actionsDir.startsWith('/'), qPrintable(actionsDir));
    QVERIFY2(!actionsDir.startsWith(installPrefix), qPrintable(actionsDir));
    QVERIFY(!QFile::exists(prefix + "/share/polkit-1/actions/org.corvane.kit.policy"));
    QFile policy(stage + actionsDir + "/org.corvane.kit.policy");
    QVERIFY2(policy.open(QIODevice::ReadOnly), qPrintable(policy.fileName()));
    QXmlStreamReader xml(&policy);
    QString action;
    QMap<QString, QString> annotations;
    QStringList defaults;
    bool inDefaults = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("action"))
            action = xml.attributes().value("id").toString();
        else if (xml.isStartElement() && xml.name() == QLatin1String("annotate")) {
            const QString key = xml.attributes().value("key").toString();
            annotations.insert(key, xml.readElementText());
        }
        else if (xml.isStartElement() && xml.name() == QLatin1String("defaults"))
            inDefaults = true;
        else if (xml.isEndElement() && xml.name() == QLatin1String("defaults"))
            inDefaults = false;
        else if (inDefaults && xml.isStartElement())
            defaults << xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(action, QStringLiteral("org.corvane.kit"));
    QCOMPARE(annotations.value("org.freedesktop.policykit.exec.path"),
        installPrefix + "/lib/corvane/corvane-kit");
    QCOMPARE(annotations.value("org.freedesktop.policykit.exec.allow_gui"), QStringLiteral("true"));
    QVERIFY(QFileInfo(stage + annotations.value("org.freedesktop.policykit.exec.path")).isExecutable());
    // Only an administrator's password lets it run.
    QCOMPARE(defaults.size(), 3);
    for (const QString &answer : defaults)
        QVERIFY2(answer.startsWith(QLatin1String("auth_admin")), qPrintable(answer));

    // The programs alone, as scripts/demo installs them into a folder of its own: no action.
    const QString programsOnly = temp.filePath("programs-only");
    const CommandRun install = runCommand("cmake",
        { "--install", CORVANE_BINARY_DIR, "--prefix", programsOnly, "--component", "programs" },
        QString(), 20000, 180000);
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
    QVERIFY(QFileInfo(programsOnly + "/lib/corvane/corvane-kit").isExecutable());
    QVERIFY2(!install.out.contains("org.corvane.kit.policy"), qPrintable(install.out));
}

void TestKitProgram::autoTrueReplacesARunningService()
{
    QCOMPARE(agent({ "-i" }).exitCode, 0);
    QCOMPARE(agent({}).exitCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return agentServiceState() == SERVICE_RUNNING; }, kWaitMs));
    const qint64 before = servicePid();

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
    QCOMPARE(agentServiceState(), SERVICE_RUNNING);
    const qint64 after = servicePid();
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
    QVERIFY(QTest::qWaitFor([&] { return agentServiceState() == SERVICE_STOPPED; }, kWaitMs));
    QCOMPARE(agent({ "-u" }).exitCode, 0);
}

#ifdef DESK_PROGRAM
void TestKitProgram::repairFromTheClientInstallsAndStartsTheService()
{
    // A machine where the service never ran: no port stored, nothing installed.
    const QString freshRoot = temp.filePath("fresh-root");
    QVERIFY(QDir().mkpath(freshRoot));
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(freshRoot));
    systemRoot = freshRoot;

    desk.setProgram(programDir + "/corvane-desk");
    desk.setWorkingDirectory(programDir);
    desk.setProcessChannelMode(QProcess::ForwardedChannels);
    desk.start();
    QVERIFY(desk.waitForStarted());
    QStringList question;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(question = windowsNamed("^连接备份服务端失败$")).isEmpty(); }, kWaitMs));
    saveScreen(QStringLiteral("repair-question"));
    // "Yes" is the box's default button.
    QCOMPARE(runCommand("xdotool", { "windowfocus", "--sync", question.first() }).exitCode, 0);
    QCOMPARE(runCommand("xdotool", { "key", "Return" }).exitCode, 0);
    QVERIFY(desk.waitForFinished(kWaitMs));
    QCOMPARE(desk.exitCode(), 0);

    // The tool it started runs the automatic sequence and says so when it is done.
    QStringList done;
    QVERIFY(QTest::qWaitFor(
        [&] { return !(done = windowsNamed("^corvane-kit$")).isEmpty(); }, 8 * kWaitMs));
    repairKitPid = windowPid(done.first());
    QVERIFY(repairKitPid > 0);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(repairKitPid));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    QStringList kitCommand;
    for (const QByteArray &argument : cmdline.readAll().split('\0')) {
        if (!argument.isEmpty())
            kitCommand << QString::fromUtf8(argument);
    }
    QCOMPARE(kitCommand,
        QStringList({ programDir + "/corvane-kit", programDir + "/corvane-desk",
            "--app=corvane-agent", "--auto=true" }));
    QCOMPARE(agentServiceState(), SERVICE_RUNNING);
    QSettings registry(freshRoot + "/etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini",
        QSettings::IniFormat);
    const int port = registry.value("SERVICE_PORT").toInt();
    QVERIFY(port >= 3000 && port <= 50000);

    // A client started now finds the port and connects.
    desk.start();
    QVERIFY(desk.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return hasConnectionTo(desk.processId(), port); }, kWaitMs));
    QVERIFY(windowsNamed("^连接备份服务端失败$").isEmpty());
    saveScreen(QStringLiteral("repair-connected"));
    desk.kill();
    desk.waitForFinished();
    ::kill(pid_t(repairKitPid), SIGKILL);
    repairKitPid = 0;

    QCOMPARE(agent({ "-t" }).exitCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return agentServiceState() == SERVICE_STOPPED; }, kWaitMs));
    QCOMPARE(agent({ "-u" }).exitCode, 0);
}
#endif

void TestKitProgram::demoRunsOnTheInstalledPrograms()
{
    // The cases above left their service's settings and records here; the demo refuses a
    // program folder holding files it did not make, so it gets the folder as installed.
    for (const QString &name : QDir(programDir).entryList(
             { QStringLiteral("backup-cfg2.dat*"), QStringLiteral("storage_db1.sqlite3*") },
             QDir::Files))
        QVERIFY(QFile::remove(QDir(programDir).filePath(name)));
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
