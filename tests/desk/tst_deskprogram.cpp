// corvane-desk as a program, started from a folder of its own as a user would: the repair
// question when no service port is known, one client per session, the end through the tray
// menu, and the crash-report hook at exit. Input reaches the program through the X server
// (xdotool), as a user's would.

#include "clientfixtures.h"
#include "deskfixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

// A system root whose registry holds SERVICE_PORT as text (nothing when empty).
QString makeRoot(QTemporaryDir &dir, const QString &port)
{
    const QString ini = dir.filePath("etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini");
    QDir().mkpath(QFileInfo(ini).absolutePath());
    if (!port.isEmpty()) {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue("SERVICE_PORT", port);
    }
    return dir.path();
}

QProcessEnvironment sessionEnv(const QString &root, int session)
{
    QProcessEnvironment env;
    env.insert("CORVANE_SYSTEM_ROOT", root);
    env.insert("XDG_SESSION_ID", QString::number(session));
    return env;
}

// Ends a client this test started, whatever state it is in.
void endClient(QProcess *process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kWaitMs);
    }
}

qint64 lockOwner(int session)
{
    QFile lock(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QString("%1corvane-desk.lock").arg(session)));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

// The tray icon window of pid: the small window inside the tray host at the top right.
QPoint trayIconCenter(qint64 pid)
{
    QString out;
    if (!xdo({ "search", "--pid", QString::number(pid), "--class", "" }, &out))
        return {};
    for (const QString &id : out.split('\n', Qt::SkipEmptyParts)) {
        QString geometry;
        if (!xdo({ "getwindowgeometry", "--shell", id }, &geometry))
            continue;
        QHash<QString, int> v;
        for (const QString &line : geometry.split('\n', Qt::SkipEmptyParts))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        if (v.value("WIDTH") > 0 && v.value("WIDTH") <= 96 && v.value("HEIGHT") <= 96 && v.value("Y") < 100
            && v.value("X") > 600)
            return QPoint(v.value("X") + v.value("WIDTH") / 2, v.value("Y") + v.value("HEIGHT") / 2);
    }
    return {};
}

// The visible windows of pid with their geometry.
QList<QRect> visibleWindows(qint64 pid)
{
    QList<QRect> windows;
    QString out;
    if (!xdo({ "search", "--onlyvisible", "--pid", QString::number(pid) }, &out))
        return windows;
    for (const QString &id : out.split('\n', Qt::SkipEmptyParts)) {
        QString geometry;
        if (!xdo({ "getwindowgeometry", "--shell", id }, &geometry))
            continue;
        QHash<QString, int> v;
        for (const QString &line : geometry.split('\n', Qt::SkipEmptyParts))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        windows.append(QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT")));
    }
    return windows;
}

// Opens the tray menu of the client with a right click and clicks its second entry. A click
// rather than keys: keys typed before the menu has taken the keyboard would go elsewhere.
bool quitThroughTrayMenu(qint64 pid)
{
    QPoint center;
    if (!QTest::qWaitFor([&] { center = trayIconCenter(pid); return !center.isNull(); }, kWaitMs))
        return false;
    const QList<QRect> before = visibleWindows(pid);
    if (!clickAt(center, 3))
        return false;
    QRect menu;
    const bool shown = QTest::qWaitFor([&] {
        for (const QRect &window : visibleWindows(pid)) {
            if (!before.contains(window) && window.height() > 0)
                menu = window;
        }
        return !menu.isNull();
    }, kWaitMs);
    if (!shown)
        return false;
    saveScreen(QStringLiteral("tray-menu"));
    // Two entries of one height: the second fills the lower half.
    return clickAt(QPoint(menu.center().x(), menu.top() + menu.height() * 3 / 4));
}

} // namespace

class TestDeskProgram : public QObject
{
    Q_OBJECT

private slots:
    void noValidPortAsksAndEnds_data();
    void noValidPortAsksAndEnds();
    void oneClientPerSession();
    void openGlStackIsLoadedOnlyWhenChosen_data();
    void openGlStackIsLoadedOnlyWhenChosen();
    void singleInstanceMarkIsPrivate();
    void windowCarriesTheApplicationIcon();
    void trayMenuEndsTheClientOnceCrashReportingIsReady_data();
    void trayMenuEndsTheClientOnceCrashReportingIsReady();
};

void TestDeskProgram::noValidPortAsksAndEnds_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("withKit");
    QTest::newRow("no port, No") << QString() << "n" << true;
    QTest::newRow("port 2999, No") << "2999" << "n" << true;
    QTest::newRow("port 50001, No") << "50001" << "n" << true;
    QTest::newRow("port not a number, Yes starts corvane-kit") << "abc" << "y" << true;
    QTest::newRow("no port, Yes without corvane-kit") << QString() << "y" << false;
}

void TestDeskProgram::noValidPortAsksAndEnds()
{
    QFETCH(QString, port);
    QFETCH(QString, answer);
    QFETCH(bool, withKit);
    static int session = 500;
    QTemporaryDir root;
    DeskFolder folder(withKit ? DeskFolder::Kit : DeskFolder::None);
    auto client = folder.start(sessionEnv(makeRoot(root, port), ++session));

    const qulonglong box = findWindow(client->processId(), QStringLiteral("连接备份服务端失败"));
    QVERIFY2(box, qPrintable(client->readAll()));
    // The question comes before any main window.
    QVERIFY(!findWindow(client->processId(), QStringLiteral("Corvane"), 500));
    if (session == 501)
        saveScreen(QStringLiteral("repair-question"));
    QVERIFY(keyToWindow(box, answer));

    if (answer == "y" && !withKit) {
        const qulonglong failure = findWindow(client->processId(), QStringLiteral("失败"));
        QVERIFY(failure);
        saveScreen(QStringLiteral("repair-tool-missing"));
        QVERIFY(keyToWindow(failure, "y"));
    }
    QVERIFY(client->waitForFinished(kWaitMs));
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
    if (answer == "y" && withKit) {
        QTRY_VERIFY_WITH_TIMEOUT(!folder.kitArguments().isEmpty(), kWaitMs);
        QCOMPARE(folder.kitArguments(),
            QStringList({ folder.path(), folder.program(), "--app=corvane-agent", "--auto=true" }));
    } else {
        QVERIFY(folder.kitArguments().isEmpty());
    }
}

void TestDeskProgram::oneClientPerSession()
{
    QTemporaryDir root;
    // A port nobody serves: the clients run, showing the service as down.
    const QString rootPath = makeRoot(root, QString::number(AgentFixture::freePort()));
    DeskFolder folder;

    auto first = folder.start(sessionEnv(rootPath, 61));
    QVERIFY(findWindow(first->processId(), QStringLiteral("Corvane")));
    auto other = folder.start(sessionEnv(rootPath, 62));
    QVERIFY(findWindow(other->processId(), QStringLiteral("Corvane")));
    QCOMPARE(lockOwner(61), first->processId());
    QCOMPARE(lockOwner(62), other->processId());

    // A second start in session 61 ends at once; the first runs on.
    auto second = folder.start(sessionEnv(rootPath, 61));
    QVERIFY(second->waitForFinished(kWaitMs));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // After kill -9 the lock is left behind, and the next start takes it over.
    QVERIFY(::kill(pid_t(first->processId()), SIGKILL) == 0);
    QVERIFY(first->waitForFinished(kWaitMs));
    auto next = folder.start(sessionEnv(rootPath, 61));
    QVERIFY(findWindow(next->processId(), QStringLiteral("Corvane")));
    QTRY_COMPARE_WITH_TIMEOUT(lockOwner(61), next->processId(), kWaitMs);

    endClient(next.get());
    endClient(other.get());
}

void TestDeskProgram::openGlStackIsLoadedOnlyWhenChosen_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("nothing chosen") << QString() << false;
    QTest::newRow("GLX chosen") << "xcb_glx" << true;
}

void TestDeskProgram::openGlStackIsLoadedOnlyWhenChosen()
{
    QFETCH(QString, chosen);
    QFETCH(bool, loaded);
    static int session = 70;
    QTemporaryDir root;
    const QString rootPath = makeRoot(root, QString::number(AgentFixture::freePort()));
    DeskFolder folder;
    QProcessEnvironment env = sessionEnv(rootPath, ++session);
    if (!chosen.isEmpty())
        env.insert("QT_XCB_GL_INTEGRATION", chosen);
    auto client = folder.start(env);
    QVERIFY(findWindow(client->processId(), QStringLiteral("Corvane")));

    QFile maps(QStringLiteral("/proc/%1/maps").arg(client->processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QCOMPARE(maps.readAll().contains("libqxcb-glx-integration"), loaded);
    endClient(client.get());
}

// The window manager's title bar and task list draw the icon the window names in _NET_WM_ICON.
void TestDeskProgram::windowCarriesTheApplicationIcon()
{
    QTemporaryDir root;
    const QString rootPath = makeRoot(root, QString::number(AgentFixture::freePort()));
    DeskFolder folder;
    auto client = folder.start(sessionEnv(rootPath, 90));
    const qulonglong window = findWindow(client->processId(), QStringLiteral("Corvane"));
    QVERIFY(window != 0);
    // As plain numbers, the first picture's width and height first.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), { QStringLiteral("-id"), QString::number(window),
        QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
        QStringLiteral(" = $0+\n"), QStringLiteral("_NET_WM_ICON") });
    QVERIFY(xprop.waitForFinished(kWaitMs));
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    endClient(client.get());
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("= (\\d+), (\\d+),")).match(out);
    const int side = size.hasMatch() ? qMin(size.captured(1).toInt(), size.captured(2).toInt()) : 0;
    QVERIFY2(side >= 32, qPrintable(out.left(300)));
}

void TestDeskProgram::singleInstanceMarkIsPrivate()
{
    QTemporaryDir root;
    const QString rootPath = makeRoot(root, QString::number(AgentFixture::freePort()));
    DeskFolder folder;
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    const QString own = cache.filePath("corvane-desk-runtime");
    auto mode = [](const QString &path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };

    // No XDG_RUNTIME_DIR (su, ssh): the mark goes to a folder of the user's own, never /tmp.
    QProcessEnvironment env = sessionEnv(rootPath, 81);
    env.insert("XDG_RUNTIME_DIR", "");
    env.insert("XDG_CACHE_HOME", cache.path());
    auto first = folder.start(env);
    QVERIFY(findWindow(first->processId(), QStringLiteral("Corvane")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(own + "/81corvane-desk.lock"), kWaitMs);
    QCOMPARE(mode(own), 0700);
    auto second = folder.start(env);
    QVERIFY(second->waitForFinished(kWaitMs));
    QCOMPARE(second->exitCode(), 0);
    endClient(first.get());

    // A runtime folder others may write is not used either.
    QTemporaryDir shared;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    env.insert("XDG_SESSION_ID", "82");
    env.insert("XDG_RUNTIME_DIR", shared.path());
    auto next = folder.start(env);
    QVERIFY(findWindow(next->processId(), QStringLiteral("Corvane")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(own + "/82corvane-desk.lock"), kWaitMs);
    QVERIFY(QDir(shared.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    endClient(next.get());

    // The own folder taken by another user: the client runs without the mark and says so.
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        QSKIP("giving the folder to another user needs root");
    QVERIFY(::chown(QFile::encodeName(own).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    env.insert("XDG_SESSION_ID", "83");
    auto unmarked = folder.start(env);
    QVERIFY(findWindow(unmarked->processId(), QStringLiteral("Corvane")));
    auto another = folder.start(env);
    QVERIFY(findWindow(another->processId(), QStringLiteral("Corvane")));
    QVERIFY(!QFileInfo::exists(own + "/83corvane-desk.lock"));
    endClient(unmarked.get());
    endClient(another.get());
    QVERIFY(QString::fromLocal8Bit(unmarked->readAll()).contains("running without the single-instance mark"));
    QVERIFY(::chown(QFile::encodeName(own).constData(), ::getuid(), ::getgid()) == 0);
}

void TestDeskProgram::trayMenuEndsTheClientOnceCrashReportingIsReady_data()
{
    QTest::addColumn<int>("library");
    QTest::addColumn<int>("readyQuestions");
    QTest::newRow("no crash-report library") << int(DeskFolder::None) << 0;
    QTest::newRow("a library without SendReport") << int(DeskFolder::CrashRptIncomplete) << 0;
    QTest::newRow("a library not ready three times") << int(DeskFolder::CrashRpt) << 4;
}

void TestDeskProgram::trayMenuEndsTheClientOnceCrashReportingIsReady()
{
    QFETCH(int, library);
    QFETCH(int, readyQuestions);
    static int session = 700;
    QTemporaryDir root;
    DeskFolder folder(library);
    QProcessEnvironment env = sessionEnv(makeRoot(root, QString::number(AgentFixture::freePort())), ++session);
    env.insert("CRASHRPT_STUB_NOT_READY", "3");
    auto client = folder.start(env);
    QVERIFY(findWindow(client->processId(), QStringLiteral("Corvane")));
    if (library == DeskFolder::CrashRpt) {
        QVERIFY(folder.crashLog().value(0).startsWith("GetVersionFromApp "));
        QVERIFY(folder.crashLog().value(1).startsWith("InitCrashRpt "));
    }

    QVERIFY(quitThroughTrayMenu(client->processId()));
    QVERIFY(client->waitForFinished(kWaitMs));
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);

    const QStringList asked = folder.crashLog().filter(QRegularExpression("^IsReadyToExit "));
    QCOMPARE(asked.size(), readyQuestions);
    if (readyQuestions > 1) {
        // About 100 ms between the questions: 300 ms at least from the first to the last.
        const qint64 span = asked.last().section(' ', 1).toLongLong() - asked.first().section(' ', 1).toLongLong();
        QVERIFY2(span >= 295, qPrintable(QString::number(span)));
    }
    if (library != DeskFolder::CrashRpt)
        QVERIFY(folder.crashLog().isEmpty());
}

CORVANE_GUI_TEST_MAIN(TestDeskProgram)
#include "tst_deskprogram.moc"
