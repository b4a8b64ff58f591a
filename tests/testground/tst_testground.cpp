// The ground every client test stands on: an X display of the test's own whose scale follows
// the run (1x or 2x), a tray host, Chinese text drawn as glyphs, screenshots in both sizes,
// the test's own home folders, and corvane-agent running as a service in a temporary root.

#include "clientfixtures.h"
#include "daemonclient.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QtTest>

class TestGround : public QObject
{
    Q_OBJECT

private slots:
    void displayScaleFollowsTheRun();
    void foldersAreTheTestsOwn();
    void chineseTextHasGlyphs();
    void trayIconAndScreenshots();
    void agentServesItsApiPort();
};

void TestGround::displayScaleFollowsTheRun()
{
    GuiTestGround *ground = GuiTestGround::instance();
    QVERIFY(ground);
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window's ratio must equal the ground's scale, 1 or 2, whichever the run was started
    // with.
    QCOMPARE(window.devicePixelRatioF(), qreal(ground->scale()));
    // There is no X display under the offscreen platform, so the xcb name is checked only
    // otherwise.
    if (!ground->offscreen())
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestGround::foldersAreTheTestsOwn()
{
    const QString home = GuiTestGround::instance()->home();
    // Each writable location, home included, and the system root variable must lie under the
    // ground's home, so tests stay out of the real user's folders.
    for (auto location : { QStandardPaths::AppConfigLocation, QStandardPaths::CacheLocation,
             QStandardPaths::AppLocalDataLocation, QStandardPaths::HomeLocation }) {
        const QString path = QStandardPaths::writableLocation(location);
        QVERIFY2(path.startsWith(home), qPrintable(path));
    }
    QVERIFY(qgetenv("CORVANE_SYSTEM_ROOT").startsWith(QFile::encodeName(home)));
}

void TestGround::chineseTextHasGlyphs()
{
    // Without a CJK font every character of "后台服务状态" falls back to a box.
    const QString text = QStringLiteral("后台服务状态: 正常");
    QFont font;
    QFontMetrics metrics(font);
    for (const QChar c : text)
        QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
    // At least one font family must also declare Simplified Chinese support.
    QVERIFY(QFontDatabase().families(QFontDatabase::SimplifiedChinese).size() > 0);
}

void TestGround::trayIconAndScreenshots()
{
    if (GuiTestGround::instance()->offscreen())
        QSKIP("no tray under the offscreen platform");
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    QPixmap square(32, 32);
    square.fill(QColor(0, 122, 204));
    QSystemTrayIcon tray { QIcon(square) };
    tray.show();

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("后台服务状态: 正常"));
    layout->addWidget(label);
    window.resize(240, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // saveScreenshot returns the saved path, and the name carries @2x at scale 2. The image is the
    // window size times the scale, so a 240x80 window saved at scale 2 gives a 480x160 image.
    const QString shot = saveScreenshot(&window, QStringLiteral("window"));
    QVERIFY(!shot.isEmpty());
    const int scale = GuiTestGround::instance()->scale();
    QVERIFY(shot.endsWith(scale == 2 ? QStringLiteral("tst_testground-window@2x.png")
                                     : QStringLiteral("tst_testground-window.png")));
    const QImage image(shot);
    QCOMPARE(image.size(), window.size() * scale);

    // The tray host shows the icon in the top right corner of the screen.
    QTRY_VERIFY_WITH_TIMEOUT(tray.geometry().isValid() && tray.geometry().width() > 0, 10000);
    const QString screen = saveScreen(QStringLiteral("screen"));
    QVERIFY(!screen.isEmpty());
    QCOMPARE(QImage(screen).size(),
        QGuiApplication::primaryScreen()->geometry().size() * scale);
}

void TestGround::agentServesItsApiPort()
{
    AgentFixture agent;
    QString error;
    QVERIFY2(agent.start(&error), qPrintable(error));
    // The agent's API port must lie between 3000 and 50000 inclusive.
    QVERIFY(agent.port() >= 3000 && agent.port() <= 50000);
    QVERIFY(qgetenv("CORVANE_SYSTEM_ROOT") == QFile::encodeName(agent.rootPath()));
    QVERIFY2(agent.storeSettings(&error), qPrintable(error));

    DaemonClient client;
    QVERIFY(client.open(quint16(agent.port())));
    // Each reply carries its payload under p, and the answer sits under data within it.
    const QJsonObject sql = client.request(OperateCode::MsSqlSettingGet, QJsonObject()).value("p").toObject();
    // The agent must report the port of the fixture's SQL server, taken from the settings stored
    // above.
    QCOMPARE(sql.value("data").toObject().value("port").toInt(), agent.sqlServer().port());
    const QJsonObject databases = client.request(OperateCode::DatabaseList, QJsonObject()).value("p").toObject();
    // The database list comes from that server and must include sales.
    QVERIFY(databases.value("data").toArray().contains(QStringLiteral("sales")));
}

CORVANE_GUI_TEST_MAIN(TestGround)
#include "tst_testground.moc"
