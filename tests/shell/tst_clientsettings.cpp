// corvane-desk's profile folders, settings storage and preferences on real files: the INI file
// and its "_new" companion in the test's own XDG folders, fresh processes where a start or
// an end of the program matters, and a writer killed with SIGKILL again and again.

#include "appprofile.h"
#include "clientfixtures.h"
#include "preferences.h"
#include "profile_p.h"
#include "settingsstorage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSize>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// Key under which Preferences keeps the custom theme path; the last test stores it directly to
// show the getter reads it back.
const QString kThemeKey = QStringLiteral("Preferences/General/CustomUIThemePath");

// exitCode stays -1 when the probe did not finish within the wait; -999 marks an abnormal exit
// such as a crash.
struct ProbeRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the binary the SHELL_PROBE macro names, by default in this process's environment, so it
// sees the same XDG folders.
ProbeRun runProbe(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(SHELL_PROBE), args);
    ProbeRun run;
    // After 30 seconds the probe is killed and the run returns with exit code -1 and no output.
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -999;
    run.out = QString::fromUtf8(probe.readAllStandardOutput());
    run.err = QString::fromUtf8(probe.readAllStandardError());
    return run;
}

// Each line is split at its first '=', so values may hold more '='; e.g. "stylesheet=a=b" maps
// stylesheet to "a=b". A repeated key keeps its last value.
QMap<QString, QString> keyValues(const QString &out)
{
    QMap<QString, QString> map;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        map.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return map;
}

// A missing or unreadable file gives an empty array, which callers compare against real content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestClientSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Profile
    void defaultProfileMakesThreeFoldersOfItsOwn();
    void configurationNameSuffixesEveryLocationButDownloads();
    void customProfileKeepsEverythingUnderItsRoot();
    void folderThatCannotBeMadeEndsTheProcess();

    // Storage
    void valuesSurviveARestart_data();
    void valuesSurviveARestart();
    void absentKeyReadsAsTheCallersDefault();
    void equalValueLeavesTheStorageClean();
    void burstOfChangesGivesOneWriteOfTheLastValue();
    void saveWithNothingPendingTouchesNoFile();
    void companionWithKeysWinsAtStart();
    void emptyCompanionLeavesTheMainFileToBeRead();
    void readOnlyMainFileIsReplaced();
    void failedWriteStaysPendingAndIsRetried();
    void staleLockOfAKilledClientDoesNotHoldTheSave_data();
    void staleLockOfAKilledClientDoesNotHoldTheSave();
    void unknownKeysAreWrittenBackUnchanged();
    void changeJustBeforeTheEndReachesTheDisk();
    void killedWriterLeavesOneCompleteTable();

    // Preferences
    void preferencesReadAbsentKeysAsEmpty();
    void preferencesStoreAndApply();

private:
    QString mainPath() const;
    QString companionPath() const;
    void restartStorage();
    void writeIni(const QString &path, const QVariantMap &values);
    SettingsStorage *storage() { return SettingsStorage::instance(); }
};

// The application name is set before the profile is made, as the probe does, and the tests expect
// folders and files named corvane-desk.
void TestClientSettings::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    Preferences::initInstance();
    QVERIFY(storage());
}

// location() ends in a slash, so the file name is appended directly.
QString TestClientSettings::mainPath() const
{
    return AppProfile::instance()->location(AppProfile::Config) + QStringLiteral("corvane-desk.ini");
}

// The companion a save writes first; a start meets it only when a save was cut short.
QString TestClientSettings::companionPath() const
{
    return AppProfile::instance()->location(AppProfile::Config)
        + QStringLiteral("corvane-desk_new.ini");
}

// The old instance is freed before the files go, since freeing writes any pending change and would
// otherwise recreate the main file.
void TestClientSettings::init()
{
    // Every test starts with no settings file and an empty table.
    SettingsStorage::freeInstance();
    QFile::remove(mainPath());
    QFile::remove(companionPath());
    SettingsStorage::initInstance();
}

void TestClientSettings::cleanup()
{
    // Restores write permission taken away by readOnlyMainFileIsReplaced and removes a folder some
    // tests put at the companion path; init removes a plain file there.
    QFile::setPermissions(mainPath(), QFile::ReadOwner | QFile::WriteOwner);
    QDir(companionPath()).removeRecursively();
}

// Freeing writes the pending changes and the new instance loads them back from disk, as a restart
// of the program would.
void TestClientSettings::restartStorage()
{
    SettingsStorage::freeInstance();
    SettingsStorage::initInstance();
}

void TestClientSettings::writeIni(const QString &path, const QVariantMap &values)
{
    // Writes through QSettings directly, past the storage, to prepare files before a start; the
    // status check makes a failed write fail the test.
    QSettings ini(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
    QCOMPARE(ini.status(), QSettings::NoError);
}

void TestClientSettings::defaultProfileMakesThreeFoldersOfItsOwn()
{
    // GuiTestGround supplies the test's own XDG folders, which the default profile extends with
    // corvane-desk.
    GuiTestGround *ground = GuiTestGround::instance();
    AppProfile *profile = AppProfile::instance();
    QCOMPARE(profile->location(AppProfile::Cache), ground->cacheHome() + "/corvane-desk/");
    QCOMPARE(profile->location(AppProfile::Config), ground->configHome() + "/corvane-desk/");
    QCOMPARE(profile->location(AppProfile::Data), ground->dataHome() + "/corvane-desk/");
    for (auto folder : { AppProfile::Cache, AppProfile::Config, AppProfile::Data })
        QVERIFY(QFileInfo(profile->location(folder)).isDir());
    // Downloads is named but not created by the profile.
    const QString downloads = profile->location(AppProfile::Downloads);
    QVERIFY(downloads.endsWith(QLatin1Char('/')));
    QVERIFY(!QFileInfo::exists(downloads));
    // The storage's files are where QSettings puts user INI files.
    std::unique_ptr<QSettings> settings(profile->applicationSettings(QStringLiteral("corvane-desk")));
    QCOMPARE(settings->fileName(), mainPath());
    QCOMPARE(settings->organizationName(), QStringLiteral("corvane-desk"));
}

void TestClientSettings::configurationNameSuffixesEveryLocationButDownloads()
{
    // Built directly, without the singleton, so another configuration can be checked in this
    // process.
    const Private::DefaultProfile profile(QStringLiteral("beta"));
    QCOMPARE(profile.profileName(), QStringLiteral("corvane-desk_beta"));
    for (const QString &path :
        { profile.cacheLocation(), profile.configLocation(), profile.dataLocation() })
        QVERIFY2(path.endsWith(QStringLiteral("corvane-desk_beta")), qPrintable(path));
    // Downloads is shared between configurations.
    QVERIFY(!profile.downloadLocation().contains(QStringLiteral("_beta")));
    std::unique_ptr<QSettings> settings(profile.applicationSettings(QStringLiteral("N")));
    QCOMPARE(settings->organizationName(), QStringLiteral("corvane-desk_beta"));
    QCOMPARE(settings->fileName(), GuiTestGround::instance()->configHome() + "/corvane-desk_beta/N.ini");
}

void TestClientSettings::customProfileKeepsEverythingUnderItsRoot()
{
    QTemporaryDir root;
    // The singleton already exists here, so a custom root needs a fresh process; an empty
    // configuration name gives the plain corvane-desk folder under the root.
    const ProbeRun run = runProbe({ QStringLiteral("profile"), root.path(), QString() });
    QCOMPARE(run.exitCode, 0);
    const QMap<QString, QString> seen = keyValues(run.out);
    const QString base = root.path() + QStringLiteral("/corvane-desk/");
    QCOMPARE(seen.value("cache"), base + "cache/");
    QCOMPARE(seen.value("config"), base + "config/");
    QCOMPARE(seen.value("data"), base + "data/");
    QCOMPARE(seen.value("downloads"), base + "downloads/");
    QCOMPARE(seen.value("settings"), base + "config/N.ini");
    for (const QString folder : { "cache", "config", "data" })
        QVERIFY(QFileInfo(base + folder).isDir());
    QVERIFY(!QFileInfo::exists(base + "downloads"));

    const Private::CustomProfile named(root.path(), QStringLiteral("beta"));
    // This accessor gives the path without the trailing slash that location() adds.
    QCOMPARE(named.configLocation(), root.path() + "/corvane-desk_beta/config");
}

void TestClientSettings::folderThatCannotBeMadeEndsTheProcess()
{
    // A regular file where the cache folder's parent should be.
    QTemporaryDir dir;
    // XDG_CACHE_HOME below a regular file cannot be created, so initInstance must end the probe.
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), blocker + QStringLiteral("/cache"));
    const ProbeRun run = runProbe({ QStringLiteral("profile"), QString(), QString() }, env);
    // A nonzero exit or a crash (-999) counts; -1 would mean the probe hung.
    QVERIFY(run.exitCode != 0 && run.exitCode != -1);
    QVERIFY2(run.err.contains(
                 QStringLiteral("Could not create required directory '%1/cache/corvane-desk/'")
                     .arg(blocker)),
        qPrintable(run.err));
    // The locations are printed only after initInstance returns, so the missing config= line shows
    // the process ended inside it.
    QVERIFY(!run.out.contains(QStringLiteral("config=")));
}

void TestClientSettings::valuesSurviveARestart_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    // Every byte value 0 to 255, including those INI text has to escape.
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    QTest::newRow("text") << "Preferences/General/CustomUIThemePath"
                          << QVariant(QStringLiteral("/home/u/themes/dark.rcc"));
    QTest::newRow("Chinese text") << "Some/Chinese" << QVariant(QStringLiteral("备份计划 执行日志"));
    QTest::newRow("every byte value") << "MainWindow/geometry" << QVariant(binary);
    QTest::newRow("size") << "ScheduleDialog/DialogSize" << QVariant(QSize(640, 480));
    QTest::newRow("deep key") << "ScheduleList/qt5/HeaderState" << QVariant(QByteArray("\x00\xff", 2));
    // '=', ';', brackets, quotes, newline and backslash all have meaning in INI syntax.
    QTest::newRow("text with INI syntax") << "Odd/Text" << QVariant(QStringLiteral("a=b; [c] \"d\"\n\\e"));
}

void TestClientSettings::valuesSurviveARestart()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    storage()->storeValue(key, value);
    // A store leaves the storage dirty until a save; the restart's free performs that save.
    QVERIFY(storage()->isDirty());
    restartStorage();
    QCOMPARE(storage()->loadValue(key), value);
    QVERIFY(!storage()->isDirty());
    // A successful save leaves no companion behind.
    QVERIFY(!QFileInfo::exists(companionPath()));
}

void TestClientSettings::absentKeyReadsAsTheCallersDefault()
{
    // An absent key gives back the default passed in; without one, loadValue gives an invalid
    // QVariant.
    QCOMPARE(storage()->loadValue(QStringLiteral("AboutDialog/DialogSize"), QSize()), QVariant(QSize()));
    QCOMPARE(storage()->loadValue(QStringLiteral("X/y"), 7), QVariant(7));
    QVERIFY(!storage()->loadValue(QStringLiteral("X/y")).isValid());
}

void TestClientSettings::equalValueLeavesTheStorageClean()
{
    storage()->storeValue(QStringLiteral("LogList/qt5/HeaderState"), QByteArray("state"));
    restartStorage();
    // After the restart the value is on disk and nothing is pending.
    QVERIFY(!storage()->isSavePending());
    // Storing an equal value neither dirties the storage nor starts the delayed save.
    storage()->storeValue(QStringLiteral("LogList/qt5/HeaderState"), QByteArray("state"));
    QVERIFY(!storage()->isDirty());
    QVERIFY(!storage()->isSavePending());
}

void TestClientSettings::burstOfChangesGivesOneWriteOfTheLastValue()
{
    const QString key = QStringLiteral("FtpOptionDialog/DialogSize");
    QElapsedTimer sinceLast;
    // Ten changes 100 ms apart; each restarts the five-second delay, and sinceLast is restarted
    // with it, so it measures from the last change.
    for (int i = 1; i <= 10; ++i) {
        storage()->storeValue(key, QSize(100 + i, 100));
        sinceLast.start();
        QTest::qWait(100);
    }
    // Nothing reaches the disk until five seconds after the last change; then the last value.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(mainPath()); }, 15000));
    // Qt's coarse timers may fire up to 5% early.
    QVERIFY2(sinceLast.elapsed() >= 4500, qPrintable(QString::number(sinceLast.elapsed())));
    QVERIFY(!storage()->isDirty());
    QVERIFY(!storage()->isSavePending());
    QSettings ini(mainPath(), QSettings::IniFormat);
    // QSize(110, 100) is the value from i = 10, the last of the burst.
    QCOMPARE(ini.value(key).toSize(), QSize(110, 100));
}

void TestClientSettings::saveWithNothingPendingTouchesNoFile()
{
    storage()->storeValue(QStringLiteral("A/b"), 1);
    // The first save writes the file; the second has nothing pending.
    QVERIFY(storage()->save());
    const QDateTime written = QFileInfo(mainPath()).lastModified();
    const QByteArray content = readAll(mainPath());
    // The short wait lets a rewrite show up as a later modification time.
    QTest::qWait(20);
    QVERIFY(storage()->save());
    QCOMPARE(QFileInfo(mainPath()).lastModified(), written);
    QCOMPARE(readAll(mainPath()), content);
    QVERIFY(!QFileInfo::exists(companionPath()));
}

void TestClientSettings::companionWithKeysWinsAtStart()
{
    SettingsStorage::freeInstance();
    // Main and companion disagree on A/value, and each has a key the other lacks.
    writeIni(mainPath(), { { "A/value", "old" }, { "A/onlyInMain", "main" } });
    writeIni(companionPath(), { { "A/value", "new" }, { "B/value", "companion" } });
    const QByteArray companion = readAll(companionPath());
    SettingsStorage::initInstance();
    QCOMPARE(storage()->loadValue("A/value").toString(), QStringLiteral("new"));
    QCOMPARE(storage()->loadValue("B/value").toString(), QStringLiteral("companion"));
    // The companion replaces the main file whole rather than being merged, so A/onlyInMain is
    // gone.
    QVERIFY(!storage()->loadValue("A/onlyInMain").isValid());
    QVERIFY(!QFileInfo::exists(companionPath()));
    // The main file now holds the companion's bytes unchanged.
    QCOMPARE(readAll(mainPath()), companion);
}

void TestClientSettings::emptyCompanionLeavesTheMainFileToBeRead()
{
    SettingsStorage::freeInstance();
    writeIni(mainPath(), { { "A/value", "main" } });
    // A companion of zero bytes has no keys.
    QFile empty(companionPath());
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    SettingsStorage::initInstance();
    QCOMPARE(storage()->loadValue("A/value").toString(), QStringLiteral("main"));
    // The empty companion is left where it was.
    QVERIFY(QFileInfo::exists(companionPath()));
}

void TestClientSettings::readOnlyMainFileIsReplaced()
{
    storage()->storeValue("A/value", "first");
    QVERIFY(storage()->save());
    // Read-only for the owner; the save must replace the file rather than write into it.
    QVERIFY(QFile::setPermissions(mainPath(), QFile::ReadOwner | QFile::ReadUser));
    storage()->storeValue("A/value", "second");
    QVERIFY(storage()->save());
    QCOMPARE(QSettings(mainPath(), QSettings::IniFormat).value("A/value").toString(),
        QStringLiteral("second"));
}

void TestClientSettings::failedWriteStaysPendingAndIsRetried()
{
    // A folder where the companion file should go makes QSettings fail, even for root.
    QVERIFY(QDir().mkpath(companionPath()));
    storage()->storeValue("A/value", "pending");
    // The failed save returns false and keeps the change dirty with a retry pending; the main file
    // is not created.
    QVERIFY(!storage()->save());
    QVERIFY(storage()->isDirty());
    QVERIFY(storage()->isSavePending());
    QVERIFY(!QFileInfo::exists(mainPath()));

    // Once the folder is gone, the pending retry writes without another call to save.
    QVERIFY(QDir(companionPath()).removeRecursively());
    // The retry five seconds later succeeds on its own.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(mainPath()); }, 15000));
    QVERIFY(!storage()->isDirty());
    QCOMPARE(QSettings(mainPath(), QSettings::IniFormat).value("A/value").toString(),
        QStringLiteral("pending"));
}

void TestClientSettings::staleLockOfAKilledClientDoesNotHoldTheSave_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::newRow("an empty lock, as a client killed while making it leaves") << QByteArray();
    // A process id far above any the kernel hands out (pid_max is at most 4194304).
    QTest::newRow("a lock naming a process that has ended")
        << QByteArray("99999999\ncorvane-desk\n" + QSysInfo::machineHostName().toUtf8() + "\n");
}

// QSettings locks the file it writes through a file with a .lock suffix; each row plants one
// beside the companion before the save.
void TestClientSettings::staleLockOfAKilledClientDoesNotHoldTheSave()
{
    QFETCH(QByteArray, lock);
    QFile file(companionPath() + QStringLiteral(".lock"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lock);
    file.close();
    storage()->storeValue("A/value", "after a kill");
    QElapsedTimer timer;
    timer.start();
    QVERIFY(storage()->save());
    // QSettings would wait for the lock to age, about half a minute, on the GUI thread.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // The stale lock is gone once the save has finished.
    QVERIFY(!QFileInfo::exists(companionPath() + QStringLiteral(".lock")));
    QCOMPARE(QSettings(mainPath(), QSettings::IniFormat).value("A/value").toString(),
        QStringLiteral("after a kill"));
}

void TestClientSettings::unknownKeysAreWrittenBackUnchanged()
{
    SettingsStorage::freeInstance();
    // Keys the program does not read: a string list and a key with no group, which QSettings keeps
    // in the General section.
    writeIni(mainPath(), { { "Future/feature", QStringList { "a", "b" } }, { "Top", 3 } });
    SettingsStorage::initInstance();
    // One known key changes so that the save rewrites the file.
    storage()->storeValue("MainWindow/geometry", QByteArray("g"));
    QVERIFY(storage()->save());
    QSettings ini(mainPath(), QSettings::IniFormat);
    QCOMPARE(ini.value("Future/feature").toStringList(), QStringList({ "a", "b" }));
    QCOMPARE(ini.value("Top").toInt(), 3);
    QCOMPARE(ini.value("MainWindow/geometry").toByteArray(), QByteArray("g"));
}

void TestClientSettings::changeJustBeforeTheEndReachesTheDisk()
{
    // This process lets go of its storage while the probe stores and exits, and loads the file
    // again afterwards.
    SettingsStorage::freeInstance();
    const ProbeRun run = runProbe({ QStringLiteral("store"), QStringLiteral("AboutDialog/Note"),
        QStringLiteral("stored at the end") });
    // The probe frees its storage right after storing, long before the five-second delay, so the
    // value reaches the disk only through the write made on freeing.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QSettings(mainPath(), QSettings::IniFormat).value("AboutDialog/Note").toString(),
        QStringLiteral("stored at the end"));
    SettingsStorage::initInstance();
}

void TestClientSettings::killedWriterLeavesOneCompleteTable()
{
    // The writer saves one generation after another; wherever the kill lands (inside the
    // companion's write, between deleting the main file and the rename, between two saves),
    // the next start must find one whole generation, the last saved or the one in progress.
    SettingsStorage::freeInstance();
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A folder of its own, so the kills cannot damage the test's usual settings files.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    const QString companion = home.filePath(QStringLiteral("corvane-desk/corvane-desk_new.ini"));
    // Forty keys of about 2000 characters each per generation, and sixty kills.
    constexpr int kKeys = 40;
    constexpr int kRounds = 60;
    int lastWhole = 0;
    int companionsLeft = 0;
    int slowFirstSaves = 0;
    for (int round = 0; round < kRounds; ++round) {
        QProcess writer;
        writer.setProcessEnvironment(env);
        writer.start(QStringLiteral(SHELL_PROBE), { QStringLiteral("writer"), QString::number(kKeys) });
        QVERIFY(writer.waitForStarted(10000));
        // Kill at a random moment after the first save of the round. A kill that landed
        // between QSettings creating its lock file and writing its owner into it leaves an
        // empty lock file, which QSettings waits out (30 s) before its next write.
        QElapsedTimer firstSave;
        firstSave.start();
        // The first line is "saved 1", so waiting for it puts at least one generation on disk
        // before the kill, unless the writer has already ended.
        QVERIFY(QTest::qWaitFor([&] { return writer.canReadLine() || writer.state() != QProcess::Running; }, 60000));
        // A first save over five seconds points to the empty lock described above; such rounds are
        // counted, not failed.
        if (firstSave.elapsed() > 5000) {
            ++slowFirstSaves;
            qInfo("round %d: first save after %lld ms", round, firstSave.elapsed());
        }
        // A random wait of 0 to 39 ms spreads the kills over different points of the save cycle.
        QTest::qWait(QRandomGenerator::global()->bounded(40));
        writer.kill();
        QVERIFY(writer.waitForFinished(10000));
        int saved = 0;
        // The last "saved" line is the newest generation whose save returned before the kill.
        for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
            if (line.startsWith("saved "))
                saved = line.mid(6).toInt();
        }
        QVERIFY(saved >= 1);
        // A companion left after a kill is allowed; it is only counted for the report.
        if (QFileInfo::exists(companion))
            ++companionsLeft;

        // A fresh process loads the table as a start would, companion included.
        const ProbeRun dump = runProbe({ QStringLiteral("dump") }, env);
        QCOMPARE(dump.exitCode, 0);
        const QMap<QString, QString> table = keyValues(dump.out);
        // All forty keys present and holding one generation means no save was half applied.
        QCOMPARE(table.size(), kKeys);
        const QString generation = table.first();
        for (const QString &value : table)
            QCOMPARE(value, generation);
        const int whole = generation.toInt();
        // The table found is the last one saved or, when the kill came after the next one reached
        // the disk but before "saved" was printed, that next one.
        QVERIFY2(whole == saved || whole == saved + 1,
            qPrintable(QStringLiteral("round %1: saved %2, found %3").arg(round).arg(saved).arg(whole)));
        lastWhole = whole;
    }
    qInfo("%d kills, %d left a companion file behind, %d held up the next save, last generation "
          "%d", kRounds, companionsLeft, slowFirstSaves, lastWhole);
    // The test's own storage is made again for the tests that follow.
    SettingsStorage::initInstance();
}

// Reads of absent keys give empty values and must not dirty the storage.
void TestClientSettings::preferencesReadAbsentKeysAsEmpty()
{
    Preferences *preferences = Preferences::instance();
    QCOMPARE(preferences->customUIThemePath(), QString());
    QCOMPARE(preferences->mainWindowGeometry(), QByteArray());
    QCOMPARE(preferences->scheduleListHeaderState(), QByteArray());
    QCOMPARE(preferences->logListHeaderState(), QByteArray());
    QCOMPARE(preferences->viewListHeaderState(), QByteArray());
    QVERIFY(!storage()->isDirty());
}

void TestClientSettings::preferencesStoreAndApply()
{
    Preferences *preferences = Preferences::instance();
    using Setter = void (Preferences::*)(const QByteArray &);
    using Getter = QByteArray (Preferences::*)() const;
    // Each setter stores its key's name as the value, so the getter and the raw storage can both
    // be checked against it.
    const QList<std::tuple<QString, Setter, Getter>> accessors {
        { "MainWindow/geometry", &Preferences::setMainWindowGeometry, &Preferences::mainWindowGeometry },
        { "ScheduleList/qt5/HeaderState", &Preferences::setScheduleListHeaderState,
            &Preferences::scheduleListHeaderState },
        { "LogList/qt5/HeaderState", &Preferences::setLogListHeaderState, &Preferences::logListHeaderState },
        { "ViewList/qt5/HeaderState", &Preferences::setViewListHeaderState,
            &Preferences::viewListHeaderState },
    };
    for (const auto &[key, set, get] : accessors) {
        (preferences->*set)(key.toUtf8());
        QCOMPARE((preferences->*get)(), key.toUtf8());
        QCOMPARE(storage()->loadValue(key).toByteArray(), key.toUtf8());
    }
    // apply saves and emits changed once after the save succeeds.
    QSignalSpy changed(preferences, &Preferences::changed);
    preferences->apply();
    QCOMPARE(changed.count(), 1);
    // Storing the same header state again leaves the storage clean.
    preferences->setLogListHeaderState(QByteArray("LogList/qt5/HeaderState"));
    QVERIFY(!storage()->isDirty());
    // A value stored straight into the storage is what the getter then returns.
    storage()->storeValue(kThemeKey, QStringLiteral("/t.rcc"));
    QCOMPARE(preferences->customUIThemePath(), QStringLiteral("/t.rcc"));

    // A failed save emits nothing.
    QVERIFY(QDir().mkpath(companionPath()));
    // The companion path is blocked by a folder again, so the save inside apply fails; cleanup
    // removes the folder.
    preferences->setMainWindowGeometry(QByteArray("other"));
    preferences->apply();
    QCOMPARE(changed.count(), 1);
}

CORVANE_GUI_TEST_MAIN(TestClientSettings)
#include "tst_clientsettings.moc"
