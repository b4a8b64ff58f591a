// corvane-desk's main window: its form, the service status, the tray, the single-instance
// message, and the reply dispatch, against the real corvane-agent and, for frames the agent
// never sends, a WebSocket server of the test's own. The views are the placeholders,
// which record what the window asked of them.

#include "clientfixtures.h"
#include "deskfixture.h"
#include "framecode.h"
#include "frameserver.h"

#include "ftpsetting.h"
#include "instancename.h"
#include "instanceserver.h"
#include "mainwindow.h"
#include "mssqlsetting.h"
#include "myapplication.h"
#include "operatecode.h"
#include "placeholderviews.h"
#include "qttranslations.h"
#include "scheduleitem.h"
#include "serviceport.h"
#include "uniqueid.h"
#include "websocketclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocalSocket>
#include <QLockFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Upper bound in milliseconds for most QTRY waits and server waits below. It is generous because
// several tests stop and restart the real agent service and wait for the window to notice.
constexpr int kWaitMs = 30000;

// Builds one schedule item as the service sends it. The uniqueId comes from makeUniqueId(name), so
// two calls with the same name describe the same held item, and tests look items up by name. The
// remark defaults to empty, which lets scheduleFramesChangeTheTable tell an updated item (remark
// "x") from one left alone.
QJsonObject itemJson(const QString &name, const QString &remark = QString())
{
    return QJsonObject { { "index", 1 }, { "uniqueId", makeUniqueId(name) }, { "type", 1 }, { "name", name },
        { "params", "sales" }, { "cronExpress", "0 0 1 * * ?" }, { "runStatus", 1 }, { "compress", 0 },
        { "remark", remark }, { "hashType", "md5" } };
}

QString frame(OperateCode code, const QJsonValue &data, int status = 0)
{
    // A non-zero status also sets errMsg. For example, frame(ScheduleList, 0, 100) gives status
    // 100, errMsg "failed" and data 0, which is the failure answer used throughout the data
    // tables.
    const QJsonObject payload { { "status", status }, { "errMsg", status ? "failed" : "" }, { "data", data } };
    // replyFrameText adds the op-code envelope around the payload. The result is one text frame,
    // ready for FrameServer::send.
    return replyFrameText(code, payload);
}

// A ScheduleList answer whose data array holds one itemJson per name. An empty list gives an empty
// array, which the table treats as "hold nothing".
QString listFrame(const QStringList &names)
{
    QJsonArray list;
    for (const QString &name : names)
        list.append(itemJson(name));
    return frame(OperateCode::ScheduleList, list);
}

QColor labelColor(QLabel *label)
{
    // The Active WindowText colour is the one the status tests compare against red or the blue
    // used for a healthy connection.
    return label->palette().color(QPalette::Active, QPalette::WindowText);
}


// Each window gets its own instance name "<n>test-desk", so its local socket never meets one from
// an earlier window in this process. The counter is pre-incremented, so the first name is
// "1test-desk".
int instanceCounter = 0;

} // namespace

// Drives MainWindow in two setups. The real agent checks status, port changes and live broadcasts.
// A FrameServer feeds hand-made frames to check the reply dispatch and the requests the window
// sends. The placeholder views count what the window asked of them.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // The window
    void formHasItsActionsMenusAndTabs();
    void statusFollowsTheRealService();
    void repairButtonStartsTheKitWithoutAutoRepair();
    void serviceRegistryIsReadableByEveryUser();
    void changedPortIsTakenAtTheNextDisconnectionOnly();
    void closeHidesToTheTrayAndASingleClickRestores();
    void trayIconComesWhenThePanelDoes();
    void standardButtonsSpeakChinese();
    void onlyASingleClickOfTheTrayActs_data();
    void onlyASingleClickOfTheTrayActs();
    void trayMenuNamesWhatTheToggleWillDo();
    void toolbarAndMenuActionsReachTheViewsAndTheService();

    // Single instance
    void activationMessageRestoresTheWindow_data();
    void activationMessageRestoresTheWindow();
    void otherMessagesAndPeersAreSwallowed_data();
    void otherMessagesAndPeersAreSwallowed();
    void secondStartBringsTheWindowBackAndEnds();
    void sessionComesFromTheKernelFirst_data();
    void sessionComesFromTheKernelFirst();

    // Reply dispatch
    void scheduleFramesChangeTheTable_data();
    void scheduleFramesChangeTheTable();
    void updateBroadcastChangesTheHeldItemInPlace();
    void removedItemsAreAnnouncedOnceAndFreedWhenUnused();
    void databaseListAnswers();
    void settingsAnswersReplaceTheStoredSettings();
    void pageAndDeleteAnswers_data();
    void pageAndDeleteAnswers();
    void realServiceKeepsTheTableCurrent();

private:
    // A window connected to the test's frame server (the five first requests received).
    std::unique_ptr<MainWindow> connectedWindow(FrameServer &server);
    // Writes the port into the current system root first, then makes and shows a window, so the
    // window's first connection goes to that port.
    std::unique_ptr<MainWindow> windowOnPort(int port);
    void useFrameRoot();
    void useAgentRoot();
    // Centre of the tray icon converted to native pixels for clickAt.
    QPoint nativeCenterOfTray(MainWindow &window) const;

    // The real corvane-agent, started once in initTestCase and restarted by cleanup whenever a
    // test left it stopped.
    AgentFixture agent;
    // An empty system root used with FrameServer, so the port that writeServicePort stores there
    // never touches the agent's registry.
    QTemporaryDir frameRoot;
    // The CORVANE_SYSTEM_ROOT value in force after the agent fixture started, kept so useAgentRoot
    // can bring it back.
    QByteArray agentRoot;
};

void TestMainWindow::initTestCase()
{
    // Set before anything reads the session. secondStartBringsTheWindowBackAndEnds expects the
    // instance name to start with this 41.
    qputenv("XDG_SESSION_ID", "41");
    // The client singletons must exist before any MainWindow is built.
    initClientSingletons();
    QString error;
    // As strict a umask as a service may be started with: the registry must still be readable.
    const mode_t umaskBefore = ::umask(077);
    const bool started = agent.start(&error);
    ::umask(umaskBefore);
    QVERIFY2(started, qPrintable(error));
    QVERIFY2(agent.storeSettings(&error), qPrintable(error));
    // Read only after start, from the environment the fixture leaves behind.
    agentRoot = qgetenv("CORVANE_SYSTEM_ROOT");
    QVERIFY(frameRoot.isValid());
}

// Runs after every test function, so a failure in one test cannot take the tray or the service
// away from the next.
void TestMainWindow::cleanup()
{
    // A test that stopped the tray host and failed before starting it again.
    XvfbDisplay *display = GuiTestGround::instance()->xvfb();
    // Waiting for Qt to see the tray again ensures the next window gets a tray icon with a real
    // geometry.
    if (display && !display->isTrayRunning()) {
        QVERIFY(display->startTray());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
    }
    // connectedWindow switches to the frame root. Going back here lets the agent calls below, and
    // the tests that follow, see the agent's registry.
    useAgentRoot();
    // A test may end with the service stopped and its stored port set to 0. Storing the port the
    // agent last reported gives the restart a port to bind.
    if (!agent.isServiceRunning()) {
        agent.setStoredPort(agent.port());
        QString error;
        QVERIFY2(agent.startService(&error), qPrintable(error));
    }
}

void TestMainWindow::useFrameRoot()
{
    // The port file for FrameServer tests lands in the temporary root from here on.
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(frameRoot.path()));
}

void TestMainWindow::useAgentRoot()
{
    qputenv("CORVANE_SYSTEM_ROOT", agentRoot);
}

std::unique_ptr<MainWindow> TestMainWindow::windowOnPort(int port)
{
    // Written before the window exists, because the window connects as soon as it is made.
    writeServicePort(port);
    auto window = std::make_unique<MainWindow>(nullptr, QStringLiteral("%1test-desk").arg(++instanceCounter));
    window->show();
    return window;
}

std::unique_ptr<MainWindow> TestMainWindow::connectedWindow(FrameServer &server)
{
    // Must come before windowOnPort, or the port would be written into the agent's registry.
    useFrameRoot();
    // A server reused by a test is not asked to listen twice. A failed listen or a window that
    // never connects returns nullptr, which the caller's QVERIFY(window) reports.
    if (!server.server.isListening() && !server.listen())
        return nullptr;
    auto window = windowOnPort(server.port());
    // Waits for the window's socket to reach the server, so frames sent afterwards have a client
    // to go to.
    if (!server.waitForClient())
        return nullptr;
    return window;
}

QPoint TestMainWindow::nativeCenterOfTray(MainWindow &window) const
{
    // The tray geometry is in device-independent pixels.
    const QRect area = window.trayIcon()->geometry();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // Scales the centre for clickAt, which is given native screen coordinates here. For example, a
    // centre of (10, 12) at ratio 2 becomes (20, 24).
    return QPoint(qRound(area.center().x() * ratio), qRound(area.center().y() * ratio));
}

// ---- the window ----------------------------------------------------------------------------

void TestMainWindow::formHasItsActionsMenusAndTabs()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Corvane"));
    // The tray's application icon marks the window and its dialogs too.
    QVERIFY(!window->windowIcon().isNull());
    // Icons are compared through their 32-pixel images, since QIcon objects themselves cannot be
    // compared. Window, tray and about box must draw the same picture.
    QCOMPARE(window->windowIcon().pixmap(32).toImage(), window->trayIcon()->icon().pixmap(32).toImage());
    QCOMPARE(window->aboutBox()->windowIcon().pixmap(32).toImage(), window->windowIcon().pixmap(32).toImage());
    // A bare label shows the 48-pixel icon only so the screenshot records it.
    QLabel iconShown;
    iconShown.setPixmap(window->windowIcon().pixmap(48));
    iconShown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&iconShown));
    saveScreenshot(&iconShown, QStringLiteral("window-icon"));

    // Turns an action list into "objectName=text" entries with "|" for separators. One comparison
    // then checks order, names, texts and separators together.
    auto texts = [](const QList<QAction *> &actions) {
        QStringList names;
        for (QAction *action : actions)
            names << (action->isSeparator() ? QStringLiteral("|") : action->objectName() + '=' + action->text());
        return names;
    };
    auto *toolBar = window->findChild<QToolBar *>("mainToolBar");
    QVERIFY(toolBar);
    QCOMPARE(texts(toolBar->actions()),
        QStringList({ "actionNew=新建", "actionStart=开始", "actionStop=停止", "actionDelete=删除",
            "actionRefresh=刷新", "actionSqlOption=数据库" }));
    // The toolbar is fixed at the top: not movable, not floatable, with buttons following the
    // style.
    QVERIFY(!toolBar->isMovable());
    QVERIFY(!toolBar->isFloatable());
    QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonFollowStyle);
    QCOMPARE(window->toolBarArea(toolBar), Qt::TopToolBarArea);

    // The two menus are found by their object names "menu" and "menu_2" and told apart by their
    // titles.
    auto *operations = window->findChild<QMenu *>("menu");
    auto *settings = window->findChild<QMenu *>("menu_2");
    QVERIFY(operations && settings);
    QCOMPARE(operations->title(), QStringLiteral("操作"));
    QCOMPARE(settings->title(), QStringLiteral("设置"));
    QCOMPARE(texts(operations->actions()),
        QStringList({ "actionMenuNew=新建", "actionMenuStart=开始", "actionMenuStop=停止",
            "actionMenuDelete=删除", "actionMenuRefresh=刷新" }));
    QCOMPARE(texts(settings->actions()),
        QStringList({ "actionMenuSqlOption=数据库设置", "actionMenuFtpOption=服务器设置", "|",
            "actionMenuAbout=关于" }));
    // Every menu action and every toolbar action must be drawn without an icon. A failure names
    // the action that has one.
    for (QAction *action : window->findChildren<QAction *>())
        if (action->objectName().startsWith("actionMenu") || toolBar->actions().contains(action))
            QVERIFY2(action->icon().isNull(), qPrintable(action->objectName()));
    QVERIFY(window->findChild<QMenuBar *>("menuBar"));
    QVERIFY(window->findChild<QStatusBar *>("statusBar"));
    QVERIFY(!window->statusBar()->isSizeGripEnabled());

    // Three tabs, each with a title and an icon. The first tab holds the schedule list view
    // itself.
    HidableTabWidget *tabs = window->tabWidget();
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("备份计划"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("备份记录"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("执行日志"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!tabs->tabIcon(i).isNull());
    QVERIFY(tabs->tabBar()->isVisible());
    QCOMPARE(tabs->widget(0), static_cast<QWidget *>(window->scheduleList()));
    // The tray menu finds its exit and toggle actions by these object names.
    QCOMPARE(window->exitAction()->objectName(), QStringLiteral("actionExit"));
    QCOMPARE(window->toggleAction()->objectName(), QStringLiteral("actionToggleVisibility"));

    // One tab alone hides the bar; more show it again.
    HidableTabWidget single;
    // A standalone HidableTabWidget checks the hiding rule apart from the window, whose three tabs
    // always show the bar. Adding a second tab shows the bar; removing it hides the bar again.
    single.addTab(new QWidget, QStringLiteral("a"));
    single.show();
    QVERIFY(!single.tabBar()->isVisible());
    single.addTab(new QWidget, QStringLiteral("b"));
    QVERIFY(single.tabBar()->isVisible());
    single.removeTab(1);
    QVERIFY(!single.tabBar()->isVisible());
}

void TestMainWindow::statusFollowsTheRealService()
{
    useAgentRoot();
    writeServicePort(agent.port());
    // Built on the stack and not shown by the test. The status is read before any event has been
    // processed.
    MainWindow window(nullptr, QStringLiteral("%1test-desk").arg(++instanceCounter));
    // Before the event loop has run, nothing is known yet.
    QCOMPARE(window.statusLabel()->text(), QStringLiteral("--"));
    // Before the first result, the label is "--" in red and the repair button stays hidden.
    QCOMPARE(labelColor(window.statusLabel()), QColor(Qt::red));
    QVERIFY(window.repairButton()->isHidden());
    QVERIFY(window.isVisible()); // shown by the window itself once the tray icon exists

    // Once the real service answers, the label turns to the healthy text in blue (0, 122, 204).
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    QCOMPARE(labelColor(window.statusLabel()), QColor(0, 122, 204));
    QVERIFY(window.repairButton()->isHidden());
    // A connection to the real service also fills both stored settings.
    QTRY_VERIFY_WITH_TIMEOUT(window.msSqlSetting() && window.ftpSetting(), kWaitMs);
    saveScreenshot(&window, QStringLiteral("connected"));

    // Stopping the service must flip the label back to red and show the repair button, with its
    // text and a 60-pixel width.
    QVERIFY(agent.stopService());
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
    QCOMPARE(labelColor(window.statusLabel()), QColor(Qt::red));
    QVERIFY(window.repairButton()->isVisible());
    QCOMPARE(window.repairButton()->text(), QStringLiteral("修复"));
    QCOMPARE(window.repairButton()->width(), 60);
    saveScreenshot(&window, QStringLiteral("disconnected"));
    saveScreen(QStringLiteral("disconnected-screen"));

    // After a restart the window reconnects by itself and hides the button again.
    QString error;
    QVERIFY2(agent.startService(&error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    QVERIFY(window.repairButton()->isHidden());
}

void TestMainWindow::repairButtonStartsTheKitWithoutAutoRepair()
{
    QTemporaryDir out;
    // The kit started by the repair button is expected to write its arguments here, one per line.
    qputenv("KIT_STUB_OUT", QFile::encodeName(out.filePath("kit-args.txt")));
    useFrameRoot();
    // Nobody serves this port: the status turns abnormal and the button shows.
    auto window = windowOnPort(AgentFixture::freePort());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
    QVERIFY(window->repairButton()->isVisible());
    // The debug line is expected, so the test also fails if the click handler never logs it.
    QTest::ignoreMessage(QtDebugMsg, "==handleBtnWsRepairClick==");
    QTest::mouseClick(window->repairButton(), Qt::LeftButton);
    QFile args(out.filePath("kit-args.txt"));
    // Waits for the file, because the kit runs as a separate process and writes it later.
    QTRY_VERIFY_WITH_TIMEOUT(args.exists(), kWaitMs);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // Exactly three arguments: the application directory, the application file and the agent to
    // repair. No other option is passed.
    QCOMPARE(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
        QStringList({ QCoreApplication::applicationDirPath(), QCoreApplication::applicationFilePath(),
            "--app=corvane-agent" }));
    // The client stays.
    QVERIFY(window->isVisible());
    qunsetenv("KIT_STUB_OUT");
}

void TestMainWindow::serviceRegistryIsReadableByEveryUser()
{
    // The agent runs as root and writes SERVICE_PORT; a client of any other user must be able
    // to read it, or it could never find the service.
    const QString root = QString::fromLocal8Bit(agentRoot);
    // The agent writes its port into this ini file under the system root.
    const QString file = root + "/etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini";
    QVERIFY(QFileInfo::exists(file));
    // A file needs read bits for owner, group and others. Each folder on the way also needs
    // execute bits, or nobody else can reach the file.
    const auto everyoneReads = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto everyoneEnters = everyoneReads | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QStringList closed;
    // All bits must be set: one missing read bit already lists the file.
    if ((QFile::permissions(file) & everyoneReads) != everyoneReads)
        closed << file;
    // Every folder below the root, from /etc down to Software, is checked in turn.
    for (const char *folder : { "/etc", "/etc/corvane", "/etc/corvane/HKEY_LOCAL_MACHINE",
             "/etc/corvane/HKEY_LOCAL_MACHINE/Software" })
        if ((QFile::permissions(root + folder) & everyoneEnters) != everyoneEnters)
            closed << root + folder;
    // The failure message names every path that is not open enough.
    QVERIFY2(closed.isEmpty(), qPrintable(closed.join(", ")));
}

void TestMainWindow::changedPortIsTakenAtTheNextDisconnectionOnly()
{
    useAgentRoot();
    writeServicePort(agent.port());
    MainWindow window(nullptr, QStringLiteral("%1test-desk").arg(++instanceCounter));
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    const QString oldUrl = window.client()->url();
    QCOMPARE(oldUrl, QStringLiteral("ws://127.0.0.1:%1/ws").arg(agent.port()));

    const int newPort = AgentFixture::freePort();
    // The registry now names a different port while the window is still connected on the old one.
    agent.setStoredPort(newPort);
    // A refresh while connected goes out on the open socket; the URL stays.
    QVERIFY(window.requestDatabaseList());
    QCOMPARE(window.client()->url(), oldUrl);

    // Stopping the service disconnects the window. Only then does it re-read the registry, so the
    // URL changes even before anything listens on the new port.
    QVERIFY(agent.stopService());
    QTRY_COMPARE_WITH_TIMEOUT(window.client()->url(), QStringLiteral("ws://127.0.0.1:%1/ws").arg(newPort), kWaitMs);
    QString error;
    // The service comes back on the stored port, and the window reaches it at the URL it already
    // switched to.
    QVERIFY2(agent.startService(&error), qPrintable(error));
    QCOMPARE(agent.port(), newPort);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("正常"), kWaitMs);

    // A port gone from the registry keeps the URL the client has.
    agent.setStoredPort(0);
    QVERIFY(agent.stopService());
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
    QCOMPARE(window.client()->url(), QStringLiteral("ws://127.0.0.1:%1/ws").arg(newPort));
}

void TestMainWindow::closeHidesToTheTrayAndASingleClickRestores()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    QVERIFY(window->trayIcon());
    QVERIFY(window->trayIcon()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // close() returns false because the close is refused and the window hides itself.
    QVERIFY(!window->close()); // ignored: the window goes to the tray instead
    QTRY_VERIFY_WITH_TIMEOUT(window->isHidden(), kWaitMs);
    saveScreen(QStringLiteral("hidden-to-tray"));
    // A dialog closing while the window is in the tray must not end the client.
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());

    // The geometry becomes valid only once the tray host has placed the icon, so clicking earlier
    // would miss it.
    QTRY_VERIFY_WITH_TIMEOUT(window->trayIcon()->geometry().isValid(), kWaitMs);
    // A real click through the display server, not an emitted signal, so the path through the tray
    // host is covered too.
    QVERIFY(clickAt(nativeCenterOfTray(*window)));
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), kWaitMs);
    QVERIFY(!window->isMinimized());
    // Restoring also raises and activates the window, not just shows it.
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
}

void TestMainWindow::trayIconComesWhenThePanelDoes()
{
    // A client autostarted before the desktop's panel: no tray host when the window is made.
    XvfbDisplay *display = GuiTestGround::instance()->xvfb();
    QVERIFY(display);
    // The tray host is stopped before the window exists. The wait ensures Qt no longer reports a
    // tray.
    display->stopTray();
    QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
    FrameServer server;
    auto window = connectedWindow(server);
    // Starts the tray again before the check below can fail and return, so later tests do not
    // start without one.
    if (!window)
        display->startTray();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->trayIcon());
    // With no tray host the icon exists but has no place on screen.
    QVERIFY(!window->trayIcon()->geometry().isValid());
    // Closing now, with no tray to come back from, would end the client.
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());

    // The window runs without a tray for a while, so the tray's late arrival is what gets tested.
    QTest::qWait(3000);
    QVERIFY(display->startTray());
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->trayIcon()->geometry().isValid(), kWaitMs);
    saveScreen(QStringLiteral("tray-came-later"));

    // Now that the icon has a place, close hides the window again and clicking the icon restores
    // it.
    QVERIFY(!window->close()); // the tray is there now: the window goes to it
    QTRY_VERIFY_WITH_TIMEOUT(window->isHidden(), kWaitMs);
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QVERIFY(clickAt(nativeCenterOfTray(*window)));
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), kWaitMs);
}

void TestMainWindow::standardButtonsSpeakChinese()
{
    // Loads Qt's own Chinese catalogue. The message names the package that provides it.
    QVERIFY2(installQtTranslations(), "qtbase_zh_CN is missing (Debian qttranslations5-l10n)");
    QMessageBox box(QMessageBox::Question, QStringLiteral("连接备份服务端失败"), QStringLiteral("是否自动修复?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    saveScreenshot(&box, QStringLiteral("standard-buttons"));
    // Chinese texts that keep their keys: "是(&Y)" answers Y as "&Yes" did.
    const QList<QPair<QMessageBox::StandardButton, QString>> buttons { { QMessageBox::Yes, "是" },
        { QMessageBox::No, "否" }, { QMessageBox::Ok, "确定" }, { QMessageBox::Cancel, "取消" } };
    // startsWith is used because the texts carry a mnemonic suffix after the Chinese word.
    for (const auto &button : buttons)
        QVERIFY2(box.button(button.first)->text().startsWith(button.second), qPrintable(box.button(button.first)->text()));
    QVERIFY(box.button(QMessageBox::Yes)->text().contains(QLatin1String("&Y")));
}

void TestMainWindow::onlyASingleClickOfTheTrayActs_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("toggles");
    // Each activation reason paired with whether it should flip the window's visibility.
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

void TestMainWindow::onlyASingleClickOfTheTrayActs()
{
    QFETCH(int, reason);
    QFETCH(bool, toggles);
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    // Every reason is tried from both the shown and the hidden state. A toggle must give the
    // opposite state; any other reason must leave the state unchanged.
    for (const bool startHidden : { false, true }) {
        if (startHidden)
            window->hide();
        else
            window->show();
        // The signal is emitted directly, so no tray host or real click is needed.
        emit window->trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(window->isHidden(), toggles ? !startHidden : startHidden);
    }
}

void TestMainWindow::trayMenuNamesWhatTheToggleWillDo()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    QMenu *menu = window->trayMenu();
    QCOMPARE(window->trayIcon()->contextMenu(), menu);
    // The menu holds exactly two entries, the toggle first and exit second.
    QCOMPARE(menu->actions(), QList<QAction *>({ window->toggleAction(), window->exitAction() }));
    QCOMPARE(window->exitAction()->text(), QStringLiteral("退出应用"));
    QVERIFY(!window->exitAction()->icon().isNull());

    struct Case { bool hidden; QString text; };
    // A shown window expects the hide text and a hidden one the show text. The text is read while
    // the menu is open, after popup.
    for (const Case &c : { Case { false, QStringLiteral("隐藏窗体") }, Case { true, QStringLiteral("显示窗体") } }) {
        c.hidden ? window->hide() : window->show();
        menu->popup(QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kWaitMs);
        QCOMPARE(window->toggleAction()->text(), c.text);
        if (!c.hidden)
            saveScreenshot(menu, QStringLiteral("tray-menu"));
        // The menu is closed before the entry is triggered. The visibility must then be the
        // opposite of what the case began with.
        menu->hide();
        // The entry does what it says.
        window->toggleAction()->trigger();
        QCOMPARE(window->isHidden(), !c.hidden);
    }
}

void TestMainWindow::toolbarAndMenuActionsReachTheViewsAndTheService()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    // The placeholders count the calls the window makes on them, so no real view logic is
    // involved.
    auto *list = qobject_cast<PlaceholderScheduleList *>(window->scheduleList());
    auto *editor = qobject_cast<PlaceholderScheduleEditor *>(window->scheduleEditor());
    QVERIFY(list && editor);
    // Finds an action by object name and triggers it. A missing name is reported with that name.
    auto trigger = [&](const char *name) {
        QAction *action = window->findChild<QAction *>(name);
        QVERIFY2(action, name);
        action->trigger();
    };
    // True once at least count requests have reached the server, within kWaitMs.
    auto waitCodes = [&](int count) { return QTest::qWaitFor([&] { return server.requests.size() >= count; }, kWaitMs); };

    struct Row { const char *action; QList<OperateCode> codes; };
    // Toolbar and menu twins must send the same codes. Refresh sends three requests, while the
    // option and New actions each send one.
    const QList<Row> rows {
        { "actionRefresh", { OperateCode::ScheduleList, OperateCode::DatabaseList, OperateCode::MsSqlSettingGet } },
        { "actionMenuRefresh", { OperateCode::ScheduleList, OperateCode::DatabaseList, OperateCode::MsSqlSettingGet } },
        { "actionSqlOption", { OperateCode::MsSqlSettingGet } },
        { "actionMenuSqlOption", { OperateCode::MsSqlSettingGet } },
        { "actionMenuFtpOption", { OperateCode::FtpSettingGet } },
        { "actionNew", { OperateCode::DatabaseList } },
        { "actionMenuNew", { OperateCode::DatabaseList } },
    };
    for (const Row &row : rows) {
        // Cleared before each action, so requestCodes holds only what that action sent.
        server.requests.clear();
        trigger(row.action);
        QVERIFY2(waitCodes(row.codes.size()), row.action);
        QCOMPARE(server.requestCodes(), row.codes);
    }
    // By now both settings dialogs and the editor are shown. The editor was asked for a new item
    // twice, once per New action.
    QVERIFY(window->sqlSettingsDialog()->isVisible());
    QVERIFY(window->ftpSettingsDialog()->isVisible());
    QVERIFY(window->scheduleEditor()->isVisible());
    QCOMPARE(editor->newItemCalls, 2);

    trigger("actionStart");
    trigger("actionMenuStart");
    trigger("actionStop");
    trigger("actionMenuStop");
    QCOMPARE(list->startCalls, 2);
    QCOMPARE(list->stopCalls, 2);
    // Delete acts only on a selection.
    trigger("actionDelete");
    QCOMPARE(list->deleteCalls, 0);
    // With a selection set on the placeholder, both delete actions reach it.
    list->selected = 2;
    trigger("actionDelete");
    trigger("actionMenuDelete");
    QCOMPARE(list->deleteCalls, 2);
    trigger("actionMenuAbout");
    QVERIFY(window->aboutBox()->isVisible());

    // The views' signals become requests, one per id where the service takes one id.
    server.requests.clear();
    emit window->signal_actionItemStart({ "a", "b" });
    emit window->signal_actionItemStop({ "c" });
    emit window->signal_actionItemRemove({ "d", "e" });
    emit window->signal_actionDeleteLogs({ 5, 7 });
    emit window->signal_actionDeleteViews({ 9 });
    emit window->signal_actionPostFetchBackupLog(CPageParam());
    emit window->signal_actionPostFetchBackupRecordView(CPageParam());
    emit window->signal_actionRefreshAllItem();
    QVERIFY(window->requestExecute("f"));
    QVERIFY(waitCodes(13));
    QCOMPARE(server.requestCodes(),
        QList<OperateCode>({ OperateCode::ScheduleStart, OperateCode::ScheduleStart,
            OperateCode::ScheduleStop, OperateCode::ScheduleRemove, OperateCode::ScheduleRemove,
            OperateCode::LogDelete, OperateCode::RecordViewDelete, OperateCode::LogPage,
            OperateCode::RecordViewPage, OperateCode::ScheduleList, OperateCode::DatabaseList,
            OperateCode::MsSqlSettingGet, OperateCode::ScheduleExecute }));
    // Request 5 is the LogDelete. Its "r" object carries both ids in a single array.
    const QJsonObject deleteLogs = QJsonDocument::fromJson(server.requests.at(5).toUtf8()).object();
    QCOMPARE(deleteLogs.value("r").toObject().value("id").toArray(), QJsonArray({ 5, 7 }));
    // Request 1 is the second ScheduleStart, so the ids go out in the order given.
    const QJsonObject start = QJsonDocument::fromJson(server.requests.at(1).toUtf8()).object();
    QCOMPARE(start.value("r").toObject().value("uniqueId").toString(), QStringLiteral("b"));
}

// ---- single instance ------------------------------------------------------------------------

namespace {

bool sendToInstance(const QString &instanceName, const QByteArray &bytes)
{
    QLocalSocket socket;
    // The socket path comes from the instance name, the same one the window listens under.
    socket.connectToServer(InstanceServer::instanceSocketPath(instanceName));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(bytes);
    // Waits until the bytes are out before waiting for the window's side to close.
    socket.waitForBytesWritten(5000);
    // The window closes its end once it has read a message; the caller checks what it did.
    (void)QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2000);
    // True means only that the socket connected and the bytes were written. What the window did is
    // checked by the caller.
    return true;
}

} // namespace

void TestMainWindow::activationMessageRestoresTheWindow_data()
{
    // Three ways the window can be out of reach: hidden, minimised, or behind another window.
    QTest::addColumn<QString>("state");
    QTest::newRow("hidden to the tray") << "hidden";
    QTest::newRow("minimised") << "minimised";
    QTest::newRow("behind another window") << "inactive";
}

void TestMainWindow::activationMessageRestoresTheWindow()
{
    QFETCH(QString, state);
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    QWidget other;
    if (state == "hidden") {
        window->hide();
    } else if (state == "minimised") {
        window->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), kWaitMs);
    } else {
        // A second top-level widget takes the focus, so the window is shown but inactive.
        other.show();
        other.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), kWaitMs);
    }
    // The expected debug line also proves that the message was read.
    QTest::ignoreMessage(QtDebugMsg, "收到WM_COPYDATA客户端消息");
    QVERIFY(sendToInstance(window->instanceName(), InstanceServer::encodeMessage(1130, "activeWindow")));
    // The window must be shown and not minimised first, and only then active.
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && !window->isMinimized(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
}

void TestMainWindow::otherMessagesAndPeersAreSwallowed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("logged");
    // A valid message with a different first value is logged but does not show the window.
    QTest::newRow("another dwData") << InstanceServer::encodeMessage(1131, "activeWindow") << true;
    // A length over 64 bytes is rejected before anything is logged.
    QTest::newRow("a length past 64 bytes") << InstanceServer::encodeMessage(1130, QByteArray(100, 'x')) << false;
    // Only three bytes, shorter than a full header.
    QTest::newRow("a header cut short") << QByteArray("\x6a\x04\x00", 3) << false;
    // The first eight bytes of a valid message are kept, and 4096 bytes of filler follow the
    // altered header.
    QByteArray flood = InstanceServer::encodeMessage(1130, QByteArray(56, 'x')).left(8);
    flood[4] = char(200); // claims 200 bytes
    QTest::newRow("a flood of 4 KiB") << flood + QByteArray(4096, 'y') << false;
}

void TestMainWindow::otherMessagesAndPeersAreSwallowed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, logged);
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    // Hidden first, so any bad message that wrongly acted would show the window.
    window->hide();
    // Only the row with a different first value logs the line. Other rows must log nothing.
    if (logged)
        QTest::ignoreMessage(QtDebugMsg, "收到WM_COPYDATA客户端消息");
    QVERIFY(sendToInstance(window->instanceName(), bytes));
    // A proper message after it still works: the bad peer changed nothing.
    QVERIFY(window->isHidden());
    QTest::ignoreMessage(QtDebugMsg, "收到WM_COPYDATA客户端消息");
    QVERIFY(sendToInstance(window->instanceName(), InstanceServer::encodeMessage(1130, "activeWindow")));
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), kWaitMs);
}

void TestMainWindow::sessionComesFromTheKernelFirst_data()
{
    QTest::addColumn<QString>("cgroup");
    QTest::addColumn<QString>("userRecord");
    QTest::addColumn<QString>("audit");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("session");
    // A desktop scope in cgroup v2 naming session 3.
    const QString desktop = QStringLiteral("0::/user.slice/user-1000.slice/session-3.scope\n");
    // A user service whose cgroup names no session.
    const QString userUnit = QStringLiteral(
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/corvane-desk.service\n");
    // The user's logind record. Its DISPLAY names the graphical session, 3.
    const QString record = QStringLiteral("NAME=alice\nSTATE=active\nDISPLAY=3\nSESSIONS=3 7\n");
    QTest::newRow("a terminal of the desktop, its environment there") << desktop << record << "3" << QByteArray("3") << "3";
    // The session in the cgroup scope wins over an environment that says 9.
    QTest::newRow("the desktop's session although the environment says another")
        << desktop << record << "3" << QByteArray("9") << "3";
    // Without a session in the cgroup, the record's DISPLAY (3) is taken, not the audit value 12.
    QTest::newRow("a user unit: the user's graphical session") << userUnit << record << "12" << QByteArray() << "3";
    // In cgroup v1, the name=systemd line gives the scope, here session c2.
    QTest::newRow("cgroup v1 with the systemd hierarchy")
        << QStringLiteral("12:pids:/\n1:name=systemd:/user.slice/user-1000.slice/session-c2.scope\n0::/\n")
        << QString() << "" << QByteArray() << "c2";
    // Without logind data, the audit session 17 is taken before the environment's 9.
    QTest::newRow("no logind: the audit session") << QStringLiteral("0::/\n") << QString() << "17" << QByteArray("9") << "17";
    // An audit value of 4294967295 counts as no session, so the environment's 41 is used.
    QTest::newRow("no session in the kernel: the environment")
        << QStringLiteral("0::/\n") << QString() << "4294967295" << QByteArray("41") << "41";
    // With nothing else, the environment's "x1" is refused and the uid 1000 is used.
    QTest::newRow("nothing at all: the user id") << QString() << QString() << "" << QByteArray("x1") << "1000";
    // "session-.." is not taken as an id, so the uid is used.
    QTest::newRow("a scope name that is no session id") << QStringLiteral("0::/session-../x.scope\n") << QString()
                                                        << "" << QByteArray() << "1000";
}

void TestMainWindow::sessionComesFromTheKernelFirst()
{
    QFETCH(QString, cgroup);
    QFETCH(QString, userRecord);
    QFETCH(QString, audit);
    QFETCH(QByteArray, environment);
    QFETCH(QString, session);
    // Sources are filled by hand, so each precedence case runs without the real /proc or logind.
    SessionSources sources;
    sources.cgroup = cgroup;
    sources.userRecord = userRecord;
    sources.auditSession = audit;
    sources.environment = environment;
    sources.uid = 1000;
    QCOMPARE(sessionNumber(sources), session);
    // This process's own sources give what the instance name starts with.
    QVERIFY(makeInstanceName(QStringLiteral("corvane-desk")).startsWith(sessionNumber(SessionSources::ofThisProcess())));
}

void TestMainWindow::secondStartBringsTheWindowBackAndEnds()
{
    // This process plays the running client: it holds the instance lock of session 41, as
    // MyApplication does, and its window listens under that instance name.
    FrameServer server;
    useFrameRoot();
    // The window below connects to this server, so the second process's connections could be
    // counted.
    QVERIFY(server.listen());
    writeServicePort(server.port());
    const QString instance = makeInstanceName(QStringLiteral("corvane-desk"));
    // The expected name is the session set in initTestCase followed by the application name.
    QCOMPARE(instance, QStringLiteral("41corvane-desk"));
    QLockFile lock(MyApplication::instanceLockPath(instance));
    // tryLock(0) takes the lock at once or fails. The second process must then find it held.
    QVERIFY(lock.tryLock(0));
    MainWindow window(nullptr, instance);
    QVERIFY(server.waitForClient());
    // Hidden, so only the second start's message can bring the window back.
    window.hide();

    DeskFolder folder;
    QTest::ignoreMessage(QtDebugMsg, "收到WM_COPYDATA客户端消息");
    // Starts a second corvane-desk from a prepared folder. The expected debug line is its message
    // arriving here.
    auto second = folder.start();
    QVERIFY(second->waitForFinished(kWaitMs));
    // The second process must end on its own, normally, with code 0.
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), kWaitMs);
    // The second start never connected to the service.
    QCOMPARE(server.connections, 1);
}

// ---- reply dispatch -------------------------------------------------------------------------

void TestMainWindow::scheduleFramesChangeTheTable_data()
{
    QTest::addColumn<QStringList>("frames");
    // held lists the names still in the table afterwards. adds, updates and removals count the
    // window's signals, not counting the marker.
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<int>("adds");
    QTest::addColumn<int>("updates");
    QTest::addColumn<int>("removals");

    // The id of "A", used where a frame's data is a bare id rather than an item.
    const QString a = makeUniqueId("A");
    QTest::newRow("op-100 fills the table") << QStringList { listFrame({ "A", "B" }) } << QStringList { "A", "B" } << 2 << 0 << 0;
    // An empty list announces the removal of both items and holds none.
    QTest::newRow("op-100 empty empties it") << QStringList { listFrame({ "A", "B" }), listFrame({}) } << QStringList {} << 2 << 0 << 2;
    // A second list replaces every item. A and B are announced removed and B and C added, giving 4
    // adds and 2 removals even though B is in both lists.
    QTest::newRow("op-100 twice replaces everything") << QStringList { listFrame({ "A", "B" }), listFrame({ "B", "C" }) } << QStringList { "B", "C" } << 4 << 0 << 2;
    // The same id listed twice is added once.
    QTest::newRow("op-100 naming one id twice") << QStringList { listFrame({ "A", "A" }) } << QStringList { "A" } << 1 << 0 << 0;
    // A failure answer to ScheduleList leaves the held table as it was.
    QTest::newRow("op-100 failure answer") << QStringList { listFrame({ "A" }), frame(OperateCode::ScheduleList, 0, 100) } << QStringList { "A" } << 1 << 0 << 0;
    // An envelope with "e" instead of "p" changes nothing.
    QTest::newRow("error envelope dropped") << QStringList { listFrame({ "A" }), R"({"o": 104, "e": "bad request..."})" } << QStringList { "A" } << 1 << 0 << 0;
    QTest::newRow("frame without p dropped") << QStringList { listFrame({ "A" }), QString(R"({"o": 104, "data": "%1"})").arg(a) } << QStringList { "A" } << 1 << 0 << 0;
    // Truncated JSON is dropped without touching the table.
    QTest::newRow("text that is not JSON dropped") << QStringList { listFrame({ "A" }), "{\"o\": 104, \"p\"" } << QStringList { "A" } << 1 << 0 << 0;
    // Code 99 matches no handler and is ignored.
    QTest::newRow("unknown op-code dropped") << QStringList { listFrame({ "A" }), frame(OperateCode(99), a) } << QStringList { "A" } << 1 << 0 << 0;
    QTest::newRow("op-102 adds a new id") << QStringList { listFrame({ "A" }), frame(OperateCode::ScheduleAdd, itemJson("B")) } << QStringList { "A", "B" } << 2 << 0 << 0;
    // ScheduleAdd for an id already held neither adds nor updates. The remark check later confirms
    // A kept its empty remark.
    QTest::newRow("op-102 for a held id") << QStringList { listFrame({ "A" }), frame(OperateCode::ScheduleAdd, itemJson("A", "other")) } << QStringList { "A" } << 1 << 0 << 0;
    QTest::newRow("op-102 failure answer") << QStringList { listFrame({ "A" }), frame(OperateCode::ScheduleAdd, 0, 100) } << QStringList { "A" } << 1 << 0 << 0;
    for (const OperateCode code : { OperateCode::ScheduleGet, OperateCode::ScheduleUpdate, OperateCode::ScheduleStart,
             OperateCode::ScheduleStop }) {
        // Each of these four codes updates a held item and leaves unknown ids alone. Rows are
        // named by the numeric code.
        QTest::addRow("op-%d updates a held id", int(code)) << QStringList { listFrame({ "A" }), frame(code, itemJson("A", "x")) } << QStringList { "A" } << 1 << 1 << 0;
        QTest::addRow("op-%d for an unknown id adds nothing", int(code)) << QStringList { listFrame({ "A" }), frame(code, itemJson("B")) } << QStringList { "A" } << 1 << 0 << 0;
        QTest::addRow("op-%d failure answer", int(code)) << QStringList { listFrame({ "A" }), frame(code, 0, 100) } << QStringList { "A" } << 1 << 0 << 0;
    }
    // The ScheduleRemove answer carries the bare id and removes only that item.
    QTest::newRow("op-104 removes a held id") << QStringList { listFrame({ "A", "B" }), frame(OperateCode::ScheduleRemove, a) } << QStringList { "B" } << 2 << 0 << 1;
    QTest::newRow("op-104 for an unknown id") << QStringList { listFrame({ "B" }), frame(OperateCode::ScheduleRemove, a) } << QStringList { "B" } << 1 << 0 << 0;
    QTest::newRow("op-104 failure answer") << QStringList { listFrame({ "A" }), frame(OperateCode::ScheduleRemove, 0, 100) } << QStringList { "A" } << 1 << 0 << 0;
    // Even with the id in its "e" field, an error envelope removes nothing.
    QTest::newRow("op-104 as an error envelope") << QStringList { listFrame({ "A" }), QString(R"({"o": 104, "e": "%1"})").arg(a) } << QStringList { "A" } << 1 << 0 << 0;
}

void TestMainWindow::scheduleFramesChangeTheTable()
{
    QFETCH(QStringList, frames);
    QFETCH(QStringList, held);
    QFETCH(int, adds);
    QFETCH(int, updates);
    QFETCH(int, removals);
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    // The spies start after the window connected, so they count only what the frames below cause.
    QSignalSpy added(window.get(), &MainWindow::signal_gridWidgetItemAdd);
    QSignalSpy updated(window.get(), &MainWindow::signal_gridWidgetItemUpdate);
    QSignalSpy removed(window.get(), &MainWindow::signal_gridWidgetItemToBeRemoved);
    // Frames are sent in table order.
    for (const QString &text : frames)
        server.send(text);
    // A marker frame behind them: once it is handled, so are they.
    server.send(frame(OperateCode::ScheduleAdd, itemJson("marker")));
    QTRY_VERIFY_WITH_TIMEOUT(window->scheduleItem(makeUniqueId("marker")), kWaitMs);

    QStringList ids;
    for (const QString &name : held)
        QVERIFY2(window->scheduleItem(makeUniqueId(name)), qPrintable(name));
    // The marker adds one held item and one add signal to the expected counts.
    QCOMPARE(window->scheduleCount(), held.size() + 1);
    QCOMPARE(added.size(), adds + 1);
    QCOMPARE(updated.size(), updates);
    QCOMPARE(removed.size(), removals);
    // Checks A's remark only if A is still held: "x" after an update, empty otherwise.
    if (ScheduleItem *itemA = window->scheduleItem(makeUniqueId("A")))
        QCOMPARE(itemA->remark(), updates ? QStringLiteral("x") : QString());
    Q_UNUSED(ids);
}

void TestMainWindow::updateBroadcastChangesTheHeldItemInPlace()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    server.send(listFrame({ "A" }));
    QTRY_VERIFY_WITH_TIMEOUT(window->scheduleItem(makeUniqueId("A")), kWaitMs);
    ScheduleItem *held = window->scheduleItem(makeUniqueId("A"));
    QSignalSpy updated(window.get(), &MainWindow::signal_gridWidgetItemUpdate);

    // The update changes the remark, next run time and run status, and also tries to change type
    // and index.
    QJsonObject changed = itemJson("A", "moved on");
    changed.insert("runNextTime", 1900000000);
    changed.insert("runStatus", 0);
    changed.insert("type", 7); // index, uniqueId and type stay the held item's
    changed.insert("index", 99);
    server.send(frame(OperateCode::ScheduleUpdate, changed));
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, kWaitMs);
    // The update signal carries the same pointer the table held before, so views keep their row.
    QCOMPARE(updated.at(0).at(0).value<ScheduleItem *>(), held);
    QCOMPARE(window->scheduleItem(makeUniqueId("A")), held);
    QCOMPARE(held->remark(), QStringLiteral("moved on"));
    QCOMPARE(held->runNextTime(), qint64(1900000000));
    QVERIFY(!held->runStatus());
    // type 1 and index 1 come from the listed item, not from the 7 and 99 in the update.
    QCOMPARE(held->type(), 1);
    QCOMPARE(held->index(), qint64(1));
}

void TestMainWindow::removedItemsAreAnnouncedOnceAndFreedWhenUnused()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    QStringList names;
    // A hundred items, so every removal announcement can be counted per pointer.
    for (int i = 0; i < 100; ++i)
        names << QStringLiteral("schedule %1").arg(i);
    server.send(listFrame(names));
    QTRY_COMPARE_WITH_TIMEOUT(window->scheduleCount(), 100, kWaitMs);

    // What a list model sees: every held item once, still alive and marked removed.
    QHash<ScheduleItem *, int> announced;
    bool allMarked = true;
    // Records, at signal time, that every item is still alive, marked removed with a removal time,
    // and still named.
    connect(window.get(), &MainWindow::signal_gridWidgetItemToBeRemoved, this, [&](ScheduleItem *item) {
        ++announced[item];
        allMarked = allMarked && item->removed() && item->removedTime() > 0 && !item->name().isEmpty();
    });
    // The editor holds one of them while it is shown.
    ScheduleItem *edited = window->scheduleItem(makeUniqueId("schedule 7"));
    emit window->signal_actionEditSelectItem(edited);
    QVERIFY(window->scheduleEditor()->isVisible());
    QCOMPARE(qobject_cast<PlaceholderScheduleEditor *>(window->scheduleEditor())->editItem, edited);

    // A new list keeps schedule 7's id but makes a new object for it. All 100 old items are
    // announced exactly once.
    server.send(listFrame({ "schedule 7", "fresh" }));
    QTRY_COMPARE_WITH_TIMEOUT(window->scheduleCount(), 2, kWaitMs);
    QCOMPARE(announced.size(), 100);
    for (int count : announced)
        QCOMPARE(count, 1);
    QVERIFY(allMarked);
    // Once the queued freeing has run, only the editor's item is left.
    QTRY_COMPARE_WITH_TIMEOUT(window->parkedCount(), 1, kWaitMs);
    QVERIFY(edited->removed());
    QCOMPARE(edited->name(), QStringLiteral("schedule 7"));
    // The table holds a different object under the same id, while the editor's old object stays
    // marked removed.
    QVERIFY(window->scheduleItem(makeUniqueId("schedule 7")) != edited);

    // Hiding the editor frees its parked item at once, without a queued step.
    window->scheduleEditor()->hide();
    QCOMPARE(window->parkedCount(), 0);

    // A removal while the editor holds another item frees the removed one.
    emit window->signal_actionEditSelectItem(window->scheduleItem(makeUniqueId("fresh")));
    server.send(frame(OperateCode::ScheduleRemove, makeUniqueId("schedule 7")));
    QTRY_COMPARE_WITH_TIMEOUT(window->scheduleCount(), 1, kWaitMs);
    // The removed schedule 7 is not the edited item, so nothing stays parked.
    QTRY_COMPARE_WITH_TIMEOUT(window->parkedCount(), 0, kWaitMs);
}

void TestMainWindow::databaseListAnswers()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    auto *editor = qobject_cast<PlaceholderScheduleEditor *>(window->scheduleEditor());
    // Before any answer, the list is not valid.
    QVERIFY(!window->isDatabaseListValid());

    // Hidden editor: the names are kept, the editor is not told.
    server.send(frame(OperateCode::DatabaseList, QJsonArray { "master", "sales" }));
    QTRY_VERIFY_WITH_TIMEOUT(window->isDatabaseListValid(), kWaitMs);
    QCOMPARE(window->databaseNameList(), QVector<QString>({ "master", "sales" }));
    QVERIFY(editor->databaseListStates.isEmpty());

    // actionNew shows the editor, so the next list answer is passed on to it.
    window->findChild<QAction *>("actionNew")->trigger();
    QVERIFY(editor->isVisible());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^get-ms-dblist:"));
    // The duplicate "A" is dropped, and the shown editor is told once that the list is valid.
    server.send(frame(OperateCode::DatabaseList, QJsonArray { "A", "B", "A" }));
    QTRY_COMPARE_WITH_TIMEOUT(editor->databaseListStates, QVector<bool>({ true }), kWaitMs);
    QCOMPARE(window->databaseNameList(), QVector<QString>({ "A", "B" }));

    // A failure answer tells the editor false, clears the names and marks the list invalid.
    server.send(frame(OperateCode::DatabaseList, 0, 100));
    QTRY_COMPARE_WITH_TIMEOUT(editor->databaseListStates, QVector<bool>({ true, false }), kWaitMs);
    QVERIFY(window->databaseNameList().isEmpty());
    QVERIFY(!window->isDatabaseListValid());
}

void TestMainWindow::settingsAnswersReplaceTheStoredSettings()
{
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    auto *sqlDialog = qobject_cast<PlaceholderSettingsDialog *>(window->sqlSettingsDialog());
    auto *ftpDialog = qobject_cast<PlaceholderSettingsDialog *>(window->ftpSettingsDialog());
    // Neither setting exists before the first answers.
    QVERIFY(!window->msSqlSetting() && !window->ftpSetting());

    // Dialogs hidden: only the stored settings change.
    server.send(frame(OperateCode::MsSqlSettingGet, QJsonObject { { "instance", "." }, { "port", 1500 }, { "authType", 2 }, { "authUser", "sa" } }));
    server.send(frame(OperateCode::FtpSettingGet, QJsonObject { { "address", "10.0.0.1" }, { "port", 2121 } }));
    QTRY_VERIFY_WITH_TIMEOUT(window->msSqlSetting() && window->ftpSetting(), kWaitMs);
    QCOMPARE(window->msSqlSetting()->port, 1500);
    QCOMPARE(window->ftpSetting()->address, QStringLiteral("10.0.0.1"));
    // While the dialogs are hidden, neither is asked to refresh.
    QCOMPARE(sqlDialog->refreshCalls + ftpDialog->refreshCalls, 0);

    // A failure answer keeps what is stored.
    const MsSqlSetting *before = window->msSqlSetting();
    server.send(frame(OperateCode::MsSqlSettingGet, 0, 100));
    server.send(frame(OperateCode::FtpSettingSet, QJsonObject { { "address", "nowhere" } }));
    // Frames are handled in order. Seeing this Get's address therefore means the two frames before
    // it were handled too.
    server.send(frame(OperateCode::FtpSettingGet, QJsonObject { { "address", "10.0.0.2" }, { "port", 21 } }));
    QTRY_COMPARE_WITH_TIMEOUT(window->ftpSetting()->address, QStringLiteral("10.0.0.2"), kWaitMs);
    QCOMPARE(window->msSqlSetting(), before);

    // Shown dialogs read the new settings when the answers arrive.
    window->findChild<QAction *>("actionSqlOption")->trigger();
    window->findChild<QAction *>("actionMenuFtpOption")->trigger();
    server.send(frame(OperateCode::MsSqlSettingGet, QJsonObject { { "instance", "SQL2" }, { "port", 1433 } }));
    server.send(frame(OperateCode::FtpSettingGet, QJsonObject { { "address", "10.0.0.3" } }));
    // Each shown dialog refreshes once when its own answer arrives.
    QTRY_COMPARE_WITH_TIMEOUT(sqlDialog->refreshCalls, 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ftpDialog->refreshCalls, 1, kWaitMs);
    QCOMPARE(window->msSqlSetting()->instance, QStringLiteral("SQL2"));
}

void TestMainWindow::pageAndDeleteAnswers_data()
{
    // logs picks the log page or the record page. pages, rows and removed are what that page's
    // placeholder recorded, with rows -1 where no page was applied.
    QTest::addColumn<bool>("logs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QVector<qlonglong>>("removed");
    // One page of two records with ids 3 and 4.
    const QJsonObject page { { "pageSize", 10 }, { "pageNo", 1 }, { "records", 2 }, { "pages", 1 },
        { "list", QJsonArray { QJsonObject { { "id", 3 } }, QJsonObject { { "id", 4 } } } } };
    QTest::newRow("log page") << true << frame(OperateCode::LogPage, page) << 1 << 2 << QVector<qlonglong>();
    // A failed fetch still applies a page, an empty one.
    QTest::newRow("log page failure applies an empty page") << true << frame(OperateCode::LogPage, 0, 100) << 1 << 0 << QVector<qlonglong>();
    QTest::newRow("log delete of 3 and 4") << true << frame(OperateCode::LogDelete, QJsonArray { 3, 4 }) << 0 << -1 << QVector<qlonglong>({ 3, 4 });
    // A failed delete removes no ids.
    QTest::newRow("log delete failure removes nothing") << true << frame(OperateCode::LogDelete, 0, 100) << 0 << -1 << QVector<qlonglong>();
    QTest::newRow("record page") << false << frame(OperateCode::RecordViewPage, page) << 1 << 2 << QVector<qlonglong>();
    QTest::newRow("record page failure applies an empty page") << false << frame(OperateCode::RecordViewPage, 0, 100) << 1 << 0 << QVector<qlonglong>();
    QTest::newRow("record delete of 8") << false << frame(OperateCode::RecordViewDelete, QJsonArray { 8 }) << 0 << -1 << QVector<qlonglong>({ 8 });
    QTest::newRow("record delete as an error envelope") << false << QString(R"({"o": 151, "e": "bad request..."})") << 0 << -1 << QVector<qlonglong>();
}

void TestMainWindow::pageAndDeleteAnswers()
{
    QFETCH(bool, logs);
    QFETCH(QString, text);
    QFETCH(int, pages);
    QFETCH(int, rows);
    QFETCH(QVector<qlonglong>, removed);
    FrameServer server;
    auto window = connectedWindow(server);
    QVERIFY(window);
    // The marker after the answer means the answer was handled once the marker shows.
    server.send(text);
    server.send(frame(OperateCode::ScheduleAdd, itemJson("marker")));
    QTRY_VERIFY_WITH_TIMEOUT(window->scheduleItem(makeUniqueId("marker")), kWaitMs);
    auto *logPage = qobject_cast<PlaceholderLogPage *>(window->logPage());
    auto *recordPage = qobject_cast<PlaceholderRecordPage *>(window->recordPage());
    QCOMPARE(logs ? logPage->pagesApplied : recordPage->pagesApplied, pages);
    QCOMPARE(logs ? logPage->lastRows : recordPage->lastRows, rows);
    QCOMPARE(logs ? logPage->removedIds : recordPage->removedIds, removed);
    // The other page is left alone.
    QCOMPARE(logs ? recordPage->pagesApplied : logPage->pagesApplied, 0);
}

void TestMainWindow::realServiceKeepsTheTableCurrent()
{
    useAgentRoot();
    writeServicePort(agent.port());
    MainWindow window(nullptr, QStringLiteral("%1test-desk").arg(++instanceCounter));
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    // The real service's database list includes "sales", the database the new schedule uses.
    QTRY_VERIFY_WITH_TIMEOUT(window.isDatabaseListValid(), kWaitMs);
    QVERIFY(window.databaseNameList().contains(QStringLiteral("sales")));
    QTRY_VERIFY_WITH_TIMEOUT(window.msSqlSetting() && window.ftpSetting(), kWaitMs);

    // No uniqueId is given. The id the service uses is checked against makeUniqueId of the name,
    // and the cron fires every three seconds.
    ScheduleItem fresh(QJsonObject { { "type", 1 }, { "name", "desk every few seconds" }, { "params", "sales" },
        { "cronExpress", "*/3 * * * * ?" }, { "runStatus", 1 }, { "compress", 0 }, { "hashType", "md5" } });
    const QString id = makeUniqueId(fresh.name());
    // The name must be free before the add. Afterwards it is found even with surrounding spaces.
    QVERIFY(!window.isScheduleNameTaken(fresh.name()));
    QVERIFY(window.requestAddSchedule(fresh));
    QTRY_VERIFY_WITH_TIMEOUT(window.scheduleItem(id), kWaitMs);
    QVERIFY(window.isScheduleNameTaken(QStringLiteral("  desk every few seconds ")));
    ScheduleItem *held = window.scheduleItem(id);

    // The service's broadcast of a schedule that fell due updates the same object.
    QSignalSpy updated(&window, &MainWindow::signal_gridWidgetItemUpdate);
    // Up to 60 seconds for the service's broadcast after the schedule runs.
    QTRY_VERIFY_WITH_TIMEOUT(!updated.isEmpty(), 60000);
    // The broadcast updates the object already held, not a copy.
    QCOMPARE(updated.first().first().value<ScheduleItem *>(), held);
    QCOMPARE(window.scheduleItem(id), held);

    emit window.signal_actionItemStop({ id });
    // A stop answer changes the run status of the same object.
    QTRY_VERIFY_WITH_TIMEOUT(!held->runStatus(), kWaitMs);
    QCOMPARE(window.scheduleItem(id), held);

    // A new connection replaces the table with the service's list.
    QVERIFY(agent.stopService());
    QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
    QString error;
    QVERIFY2(agent.startService(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(window.scheduleItem(id) && window.scheduleItem(id) != held, kWaitMs);
    QVERIFY(!window.scheduleItem(id)->runStatus());

    // The remove answer drops the item. With no editor holding it, nothing stays parked.
    emit window.signal_actionItemRemove({ id });
    QTRY_VERIFY_WITH_TIMEOUT(!window.scheduleItem(id), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.parkedCount(), 0, kWaitMs);
}

CORVANE_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
