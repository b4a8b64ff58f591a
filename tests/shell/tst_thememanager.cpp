// The theme manager with real compiled themes: each test builds its theme with rcc --binary
// from files it writes, stores its path as the preference and loads it; the built-in icons
// are the ones compiled into corvane-desk.

#include "appprofile.h"
#include "clientfixtures.h"
#include "preferences.h"
#include "settingsstorage.h"
#include "uithememanager.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

namespace {

// The settings key that loadTheme stores the theme path under. The start-up test writes the same
// key into an INI file so that a separate process reads it at launch.
const QString kThemeKey = QStringLiteral("Preferences/General/CustomUIThemePath");

// Icon ids that verifyDefaultLook checks. Each must exist as ":icons/<id>.png" in the compiled-in
// resources, because the manager's icon for it is compared pixel for pixel with that file.
const QStringList kBuiltinIds { "running", "stop", "new", "edit", "delete", "copy", "refresh",
    "execute", "list-remove", "application-exit", "schedule-log", "schedule-journal",
    "schedule-record", "nimbrel" };

// An SVG of one colour filling its square.
QByteArray squareSvg(const char *colour)
{
    // The colour goes into the fill attribute as it is, so callers pass a literal such as
    // "#00ff00". The 32×32 size matches the size at which centreOf and sameImage render.
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\">"
                      "<rect width=\"32\" height=\"32\" fill=\"")
        + colour + "\"/></svg>";
}

// Encodes a 32×32 square of one colour as PNG bytes in memory, to sit in a theme beside or instead
// of an SVG of the same id.
QByteArray squarePng(const QColor &colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the returned array holds the whole PNG once save
    // has returned.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Renders the icon at 32×32 and reads the pixel at (16, 16). Every test icon is a square of one
// colour, so this single pixel tells which of two competing images the manager chose, e.g. green
// for the SVG and blue for the PNG.
QColor centreOf(const QIcon &icon)
{
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Compares the rendered 32×32 images rather than cache keys, because the manager hands back its
// own QIcon, not the one built here from the same file.
bool sameImage(const QIcon &a, const QIcon &b)
{
    return a.pixmap(QSize(32, 32)).toImage() == b.pixmap(QSize(32, 32)).toImage();
}

using PaletteSlot = QPair<QPalette::ColorGroup, QPalette::ColorRole>;

} // namespace

// Lets QTest carry lists of (group, role) pairs as a data column in themeColours_data.
Q_DECLARE_METATYPE(PaletteSlot)

class TestThemeManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void noThemeKeepsTheDefaultLookAndTheBuiltinIcons();
    void themeGivesColoursStyleSheetAndIcons();
    void themeColours_data();
    void themeColours();
    void unusableThemeFileLeavesTheDefaultLook_data();
    void unusableThemeFileLeavesTheDefaultLook();
    void themeMountedBeforeTheApplicationObjectHoldsAfterIt();

private:
    // Compiles files (path inside the theme -> content) into a binary resource file.
    QString buildTheme(const QString &name, const QMap<QString, QByteArray> &files);
    // Starts a fresh manager with the given path as the stored theme. An empty path means no
    // theme.
    void loadTheme(const QString &path);
    // Asserts the untouched look that an absent or unusable theme must leave behind.
    void verifyDefaultLook();

    // Holds every built theme and its source folder. It is removed together with the test object
    // after the last test.
    QTemporaryDir themes;
    // The application palette before any theme, captured once in initTestCase. loadTheme puts it
    // back before every load, and every colour check compares against it.
    QPalette defaultPalette;
};

// Creates the profile, settings and preference singletons in that order, because loadTheme stores
// its path through SettingsStorage. The palette is captured before any manager can touch it.
void TestThemeManager::initTestCase()
{
    // The start-up test writes its INI into a folder and file carrying this same name, so the two
    // must agree.
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    Preferences::initInstance();
    defaultPalette = QApplication::palette();
    QVERIFY(themes.isValid());
}

// Writes each file under a folder named after the theme and lists them all in a theme.qrc with
// prefix "/". It then runs rcc --binary in that folder and returns the .rcc path beside the
// folder. Any failed write or rcc run returns an empty string, which callers catch with QVERIFY.
QString TestThemeManager::buildTheme(const QString &name, const QMap<QString, QByteArray> &files)
{
    QDir dir(themes.filePath(name));
    dir.mkpath(QStringLiteral("."));
    QByteArray qrc = "<RCC>\n  <qresource prefix=\"/\">\n";
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Creates subfolders such as "icons" for a key like "icons/stop.svg". For a key without a
        // folder the path is ".", which already exists.
        dir.mkpath(QFileInfo(it.key()).path());
        QFile file(dir.filePath(it.key()));
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return {};
        // Each key becomes a resource path under the "/" prefix. For example, "icons/stop.svg" is
        // stored in the compiled theme as "/icons/stop.svg".
        qrc += "    <file>" + it.key().toUtf8() + "</file>\n";
    }
    qrc += "  </qresource>\n</RCC>\n";
    QFile qrcFile(dir.filePath(QStringLiteral("theme.qrc")));
    if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc) != qrc.size())
        return {};
    // Closed so that rcc reads the whole file rather than whatever has been flushed so far.
    qrcFile.close();
    const QString output = themes.filePath(name + QStringLiteral(".rcc"));
    QProcess rcc;
    rcc.setWorkingDirectory(dir.path());
    rcc.start(QStringLiteral(RCC_PROGRAM),
        { QStringLiteral("--binary"), QStringLiteral("theme.qrc"), QStringLiteral("-o"), output });
    // A run that takes longer than 30 seconds or exits with a non-zero code yields an empty path,
    // and rcc's error output goes to the test log.
    if (!rcc.waitForFinished(30000) || rcc.exitCode() != 0) {
        qWarning() << "rcc failed:" << rcc.readAllStandardError();
        return {};
    }
    return output;
}

// Destroys the current manager, then restores the default palette and an empty application style
// sheet, so every load starts from the default look. The new manager is created only after the
// path is stored, so the path it finds is this one.
void TestThemeManager::loadTheme(const QString &path)
{
    UIThemeManager::freeInstance();
    QApplication::setPalette(defaultPalette);
    qApp->setStyleSheet(QString());
    SettingsStorage::instance()->storeValue(kThemeKey, path);
    UIThemeManager::initInstance();
}

void TestThemeManager::verifyDefaultLook()
{
    // An unusable theme must leave no trace: palette and style sheet are compared with the
    // captured and empty states.
    QCOMPARE(QApplication::palette(), defaultPalette);
    QCOMPARE(qApp->styleSheet(), QString());
    UIThemeManager *manager = UIThemeManager::instance();
    QCOMPARE(manager->styleSheet(), QString());
    for (const QString &id : kBuiltinIds) {
        const QIcon icon = manager->themeIcon(id);
        // The id is the failure message, so a missing icon is named in the log.
        QVERIFY2(!icon.isNull(), qPrintable(id));
        QVERIFY(sameImage(icon, QIcon(QStringLiteral(":icons/") + id + QStringLiteral(".png"))));
    }
}

// Besides the default look, this checks three things: an unknown id with no fallback gives a null
// icon, one built-in icon is 256×256, and each built-in PNG is at least 64 pixels wide with an
// alpha channel. It then lays the icons out and saves a screenshot.
void TestThemeManager::noThemeKeepsTheDefaultLookAndTheBuiltinIcons()
{
    loadTheme(QString());
    verifyDefaultLook();
    UIThemeManager *manager = UIThemeManager::instance();
    QVERIFY(manager->themeIcon(QStringLiteral("no-such-icon")).isNull());
    QCOMPARE(QImage(QStringLiteral(":icons/nimbrel.png")).size(), QSize(256, 256));
    for (const QString &id : kBuiltinIds) {
        const QImage image(QStringLiteral(":icons/") + id + QStringLiteral(".png"));
        QVERIFY2(image.width() >= 64 && image.hasAlphaChannel(), qPrintable(id));
    }

    // For review: every built-in icon at toolbar, list and large sizes.
    QWidget sheet;
    // The layout is parented to sheet, and every label added to it becomes a child of sheet, so
    // all of them are freed when sheet leaves scope.
    auto *grid = new QGridLayout(&sheet);
    int column = 0;
    for (const QString &id : kBuiltinIds) {
        const QIcon icon = manager->themeIcon(id);
        int row = 0;
        for (const int size : { 16, 24, 32, 48 }) {
            auto *label = new QLabel;
            label->setPixmap(icon.pixmap(QSize(size, size)));
            label->setAlignment(Qt::AlignCenter);
            // For each id, rows 0 to 3 hold the sizes 16, 24, 32 and 48. The name takes row 4 of
            // the same column, and only then does column advance.
            grid->addWidget(label, row++, column);
        }
        auto *name = new QLabel(id);
        name->setWordWrap(true);
        name->setMaximumWidth(64);
        grid->addWidget(name, row, column++);
    }
    sheet.show();
    // The screenshot is taken only after the window is exposed. A non-empty returned path is what
    // counts as saved.
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QVERIFY(!saveScreenshot(&sheet, QStringLiteral("builtin-icons")).isEmpty());
}

// One theme with a config, a style sheet and three icons exercises colours, the style sheet, icon
// precedence, the fallback and the cache together.
void TestThemeManager::themeGivesColoursStyleSheetAndIcons()
{
    const QByteArray config = R"({"colors": {"Palette.Highlight": "#c0392b", "Palette.Window": "#2b2b2b",
        "Palette.WindowText": "#f0f0f0", "Palette.Button": "#3c3f41", "Palette.ButtonText": "#f0f0f0"}})";
    // "stop" is given both a green SVG and a blue PNG, so the centre colour shows which one won.
    // "alt-run" exists only in this theme and serves the fallback checks.
    const QString path = buildTheme(QStringLiteral("dark"),
        { { "config.json", config },
            { "stylesheet.qss", QByteArray("QPushButton { color: #f1c40f; font-weight: bold; }") },
            { "icons/stop.svg", squareSvg("#00ff00") }, { "icons/stop.png", squarePng(Qt::blue) },
            { "icons/alt-run.png", squarePng(Qt::magenta) } });
    QVERIFY(!path.isEmpty());
    loadTheme(path);
    UIThemeManager *manager = UIThemeManager::instance();

    const QPalette palette = QApplication::palette();
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor("#c0392b"));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QColor("#2b2b2b"));
    // A plain role name such as Palette.Highlight changes only the Active group, so the Inactive
    // highlight still equals the default.
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Highlight),
        defaultPalette.color(QPalette::Inactive, QPalette::Highlight));
    // The content of stylesheet.qss reaches the application unchanged.
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QPushButton { color: #f1c40f; font-weight: bold; }"));

    // The SVG wins over the PNG of the same id.
    QCOMPARE(centreOf(manager->themeIcon(QStringLiteral("stop"))), QColor(Qt::green));
    // A theme without an image for an id leaves the built-in one.
    QVERIFY(sameImage(manager->themeIcon(QStringLiteral("running")), QIcon(":icons/running.png")));
    // The fallback is looked for among the theme's icons only.
    QCOMPARE(centreOf(manager->themeIcon(QStringLiteral("custom-run"), QStringLiteral("alt-run"))),
        QColor(Qt::magenta));
    // "running" is built in but absent from this theme, so using it as the fallback still yields a
    // null icon.
    QVERIFY(manager->themeIcon(QStringLiteral("other-run"), QStringLiteral("running")).isNull());
    // Cached by the id alone, whatever the fallback of a later call.
    QCOMPARE(manager->themeIcon(QStringLiteral("custom-run")).cacheKey(),
        manager->themeIcon(QStringLiteral("custom-run"), QStringLiteral("alt-run")).cacheKey());
    // "other-run" was first requested two checks above, with the fallback "running", and came back
    // null. That null is cached under the id, so even the usable fallback "alt-run" now yields
    // null.
    QVERIFY(manager->themeIcon(QStringLiteral("other-run"), QStringLiteral("alt-run")).isNull());

    QWidget window;
    // Fills the background from the palette's Window role, so the themed #2b2b2b shows in the
    // screenshot.
    window.setAutoFillBackground(true);
    auto *layout = new QGridLayout(&window);
    auto *button = new QPushButton(manager->themeIcon(QStringLiteral("stop")), QStringLiteral("停止"));
    layout->addWidget(button, 0, 0);
    layout->addWidget(new QPushButton(manager->themeIcon(QStringLiteral("running")), QStringLiteral("启动")), 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("后台服务状态: 正常")), 1, 0, 1, 2);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Once shown and polished, the button takes the style sheet's colour #f1c40f as its ButtonText
    // palette colour.
    QCOMPARE(button->palette().color(QPalette::ButtonText), QColor("#f1c40f"));
    QVERIFY(!saveScreenshot(&window, QStringLiteral("dark-theme")).isEmpty());
}

// Each row gives a config.json, the (group, role) slots expected to change, and the colour they
// take. Every other slot must keep its default colour.
void TestThemeManager::themeColours_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QList<PaletteSlot>>("changed");
    QTest::addColumn<QColor>("colour");
    // The rows from "a colour QColor cannot read" onward expect no change, so their colour column
    // is never compared and is left as an invalid QColor.
    const QList<PaletteSlot> none;
    QTest::newRow("only Highlight") << QByteArray(R"({"colors": {"Palette.Highlight": "#ff0000"}})")
                                    << QList<PaletteSlot> { { QPalette::Active, QPalette::Highlight } }
                                    << QColor("#ff0000");
    QTest::newRow("an SVG colour name") << QByteArray(R"({"colors": {"Palette.Link": "teal"}})")
                                        << QList<PaletteSlot> { { QPalette::Active, QPalette::Link } }
                                        << QColor("teal");
    // A role name ending in "Disabled" targets the Disabled group: "Palette.ButtonTextDisabled"
    // changes only (Disabled, ButtonText).
    QTest::newRow("a disabled role") << QByteArray(R"({"colors": {"Palette.ButtonTextDisabled": "#010203"}})")
                                     << QList<PaletteSlot> { { QPalette::Disabled, QPalette::ButtonText } }
                                     << QColor("#010203");
    QTest::newRow("a colour QColor cannot read")
        << QByteArray(R"({"colors": {"Palette.Highlight": "not-a-colour"}})") << none << QColor();
    QTest::newRow("a number instead of a text")
        << QByteArray(R"({"colors": {"Palette.Highlight": 255}})") << none << QColor();
    QTest::newRow("a name outside the table")
        << QByteArray(R"({"colors": {"Palette.Nothing": "#ffffff"}})") << none << QColor();
    // "colors" must be an object. A bare colour string under it changes nothing.
    QTest::newRow("colors not an object") << QByteArray(R"({"colors": "#ffffff"})") << none << QColor();
    // The top level must be an object. An array holding a valid object changes nothing.
    QTest::newRow("an array") << QByteArray(R"([{"colors": {"Palette.Highlight": "#ff0000"}}])") << none << QColor();
    // The closing brace is missing, so the JSON fails to parse and the palette stays the default.
    QTest::newRow("invalid JSON") << QByteArray(R"({"colors": {"Palette.Highlight": "#ff0000")") << none << QColor();
}

void TestThemeManager::themeColours()
{
    QFETCH(QByteArray, config);
    QFETCH(QList<PaletteSlot>, changed);
    QFETCH(QColor, colour);
    // The data tag names the theme folder, with spaces made dashes: "only Highlight" becomes
    // "only-Highlight". Each row therefore builds into its own folder and .rcc file.
    const QString path = buildTheme(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
        { { "config.json", config } });
    QVERIFY(!path.isEmpty());
    loadTheme(path);
    const QPalette palette = QApplication::palette();
    // QPalette numbers the groups Active 0, Disabled 1 and Inactive 2, so this loop covers all
    // three groups and every colour role.
    for (int group = QPalette::Active; group <= QPalette::Inactive; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            const QColor expected = changed.contains(PaletteSlot(g, r)) ? colour : defaultPalette.color(g, r);
            QVERIFY2(palette.color(g, r) == expected,
                qPrintable(QStringLiteral("group %1 role %2: %3").arg(group).arg(role).arg(palette.color(g, r).name())));
        }
    }
    // These themes contain no stylesheet.qss, so the application's style sheet must remain empty.
    QCOMPARE(qApp->styleSheet(), QString());
}

// Four kinds of unusable path, each of which must leave the default look.
void TestThemeManager::unusableThemeFileLeavesTheDefaultLook_data()
{
    QTest::addColumn<QString>("kind");
    // "empty" matches no branch below, so the path stays empty and loadTheme stores an empty path.
    QTest::newRow("no path stored") << "empty";
    QTest::newRow("a file that does not exist") << "missing";
    QTest::newRow("a file that is no resource file") << "garbage";
    QTest::newRow("a resource file cut short") << "truncated";
}

void TestThemeManager::unusableThemeFileLeavesTheDefaultLook()
{
    QFETCH(QString, kind);
    QString path;
    if (kind == QLatin1String("missing")) {
        // The folder "nowhere" is never created, so the file cannot exist.
        path = themes.filePath(QStringLiteral("nowhere/theme.rcc"));
    } else if (kind == QLatin1String("garbage") || kind == QLatin1String("truncated")) {
        QByteArray bytes;
        if (kind == QLatin1String("garbage")) {
            // 4096 copies of one byte value, which is not a resource file.
            bytes = QByteArray(4096, '\x5a');
        } else {
            const QString whole = buildTheme(QStringLiteral("whole"),
                { { "config.json", R"({"colors": {"Palette.Highlight": "#ff0000"}})" },
                    { "stylesheet.qss", "QWidget { color: red; }" } });
            QFile file(whole);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Keeps only the first 12 bytes of a valid compiled theme, so the file starts like one
            // but ends before any content.
            bytes = file.read(12);
        }
        // The file is named "garbage.rcc" or "truncated.rcc" inside the themes folder.
        path = themes.filePath(kind + QStringLiteral(".rcc"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed when it leaves scope at the end of this block, so its bytes are on
        // disk before loadTheme reads the path.
        file.write(bytes);
    }
    loadTheme(path);
    verifyDefaultLook();
}

void TestThemeManager::themeMountedBeforeTheApplicationObjectHoldsAfterIt()
{
    // Start-up mounts the theme and sets the palette before the application object exists,
    // and hands over the style sheet right after; a fresh process shows both survive.
    const QString path = buildTheme(QStringLiteral("startup"),
        { { "config.json", R"({"colors": {"Palette.Highlight": "#abcdef"}})" },
            { "stylesheet.qss", "QLabel { color: #123456; }" } });
    QVERIFY(!path.isEmpty());
    // Serves as the child's config home, so the INI written here is the only settings file the
    // probe sees.
    QTemporaryDir config;
    {
        // The inner scope destroys the QSettings object, which writes the INI to disk before the
        // probe starts.
        QSettings ini(config.filePath(QStringLiteral("corvane-desk/corvane-desk.ini")), QSettings::IniFormat);
        ini.setValue(kThemeKey, path);
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // On this platform QSettings looks for the INI under XDG_CONFIG_HOME, so the probe reads the
    // theme key written above.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // The offscreen platform lets the probe create its GUI without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    // The probe is run with the argument "theme" and reports the highlight colour and the style
    // sheet as "name=value" lines on standard output.
    probe.start(QStringLiteral(SHELL_PROBE), { QStringLiteral("theme") });
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    // Each check includes the trailing newline, so a value that has text appended to it fails.
    QVERIFY2(out.contains(QStringLiteral("highlight=#abcdef\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("stylesheet=QLabel { color: #123456; }\n")), qPrintable(out));
}

// Supplies main() for this GUI test class.
CORVANE_GUI_TEST_MAIN(TestThemeManager)
#include "tst_thememanager.moc"
