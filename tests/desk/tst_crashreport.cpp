// The crash-report hook against the stand-in library built by the tests: all ten entry points
// or none, the records the client hands over, and the wait at exit.

#include "crashreportloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Loads the crash-report stub into this process through the shared CrashReportLoader and checks,
// from the lines the stub appends to its log, which entry points ran and with what.
class TestCrashReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void libraryCountsOnlyWithAllTenEntryPoints_data();
    void libraryCountsOnlyWithAllTenEntryPoints();
    void installHandsOverTheClientsRecords();
    void exitWaitsUntilTheLibraryIsReady_data();
    void exitWaitsUntilTheLibraryIsReady();

private:
    QStringList logLines() const;
    QTemporaryDir dir;
};

void TestCrashReport::init()
{
    QVERIFY(dir.isValid());
    // The stub appends, so the file is removed to leave each test only its own lines.
    QFile::remove(dir.filePath("stub.log"));
    // The stub reads this variable on every call, so setting it here covers every call the test
    // makes later.
    qputenv("CRASHRPT_STUB_LOG", QFile::encodeName(dir.filePath("stub.log")));
    // Unset so IsReadyToExit answers ready at once unless a test sets a count.
    qunsetenv("CRASHRPT_STUB_NOT_READY");
}

void TestCrashReport::cleanup()
{
    // The loader is one shared instance; this runs after every test function and data row.
    CrashReportLoader::instance().unload();
}

QStringList TestCrashReport::logLines() const
{
    QFile log(dir.filePath("stub.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestCrashReport::libraryCountsOnlyWithAllTenEntryPoints_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("all ten entry points") << QStringLiteral(STUB_CRASHRPT_FULL) << true;
    QTest::newRow("SendReport missing") << QStringLiteral(STUB_CRASHRPT_INCOMPLETE) << false;
    // A path inside the fresh temporary folder, where no file exists.
    QTest::newRow("no library at the path") << dir.filePath("libcrashrpt.so") << false;
}

void TestCrashReport::libraryCountsOnlyWithAllTenEntryPoints()
{
    QFETCH(QString, path);
    QFETCH(bool, loaded);
    CrashReportLoader &loader = CrashReportLoader::instance();
    QCOMPARE(loader.load(path), loaded);
    QCOMPARE(loader.loaded, loaded);
    // A library missing one entry point leaves none behind: nothing of it is called later.
    QCOMPARE(loader.IsReadyToExit != nullptr, loaded);
    QCOMPARE(loader.InitCrashRpt != nullptr, loaded);
    QVERIFY(!loader.fallbackHandler);
    if (!loaded) {
        // Without a library, install fails, waitUntilReady asks nothing and returns 0, and the
        // empty log shows no entry point ran.
        QVERIFY(!loader.install());
        QCOMPARE(loader.waitUntilReady(), 0);
        QVERIFY(logLines().isEmpty());
    }
}

void TestCrashReport::installHandsOverTheClientsRecords()
{
    CrashReportLoader &loader = CrashReportLoader::instance();
    QVERIFY(loader.load(QStringLiteral(STUB_CRASHRPT_FULL)));
    QVERIFY(loader.install());
    QVERIFY(loader.installed);
    const QStringList lines = logLines();
    // Exactly two calls: GetVersionFromApp first, then InitCrashRpt.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith("GetVersionFromApp "));
    const QString init = lines.at(1);
    QVERIFY2(init.startsWith("InitCrashRpt "), qPrintable(init));
    // 64-bit records: the sizes are this platform's, not the 32-bit 36/60/20.
    const QStringList expected {
        QStringLiteral("appInfoSize=%1").arg(sizeof(CrashAppInfo)),
        QStringLiteral("id=5d2e8f14-9b07-4c63-8a1e-37c0b4f9d2a6"),
        QStringLiteral("reserved=0"),
        QStringLiteral("name=Backup Application"),
        QStringLiteral("company=Backup Software"),
        // The stub's GetVersionFromApp answers 0, so the first version word is 1.
        QStringLiteral("version0=1"),
        QStringLiteral("settingsSize=%1").arg(sizeof(CrashHandlerSettings)),
        QStringLiteral("field4=0"),
        QStringLiteral("field8=1"),
        QStringLiteral("hooksSize=%1").arg(sizeof(CrashRuntimeHooks)),
        QStringLiteral("signal=1"),
        QStringLiteral("terminate=1"),
        QStringLiteral("invalid=0"),
        QStringLiteral("purecall=0"),
        QStringLiteral("flag=1"),
    };
    for (const QString &field : expected)
        QVERIFY2(init.contains(field), qPrintable(field + " in " + init));
    // 64-bit layout: AppInfo is 4 + 4 padding + four pointers (32) + 16 version bytes = 56,
    // Settings is 12 + 44 + 8 = 64, and hooks are 4 + 4 padding + 32 = 40.
    QCOMPARE(sizeof(CrashAppInfo), size_t(56));
    QCOMPARE(sizeof(CrashHandlerSettings), size_t(64));
    QCOMPARE(sizeof(CrashRuntimeHooks), size_t(40));
}

void TestCrashReport::exitWaitsUntilTheLibraryIsReady_data()
{
    QTest::addColumn<int>("notReady");
    QTest::newRow("ready at once") << 0;
    QTest::newRow("not ready three times") << 3;
}

void TestCrashReport::exitWaitsUntilTheLibraryIsReady()
{
    QFETCH(int, notReady);
    // Read by the stub on each IsReadyToExit call, so it applies to this load.
    qputenv("CRASHRPT_STUB_NOT_READY", QByteArray::number(notReady));
    CrashReportLoader &loader = CrashReportLoader::instance();
    QVERIFY(loader.load(QStringLiteral(STUB_CRASHRPT_FULL)));
    QElapsedTimer timer;
    timer.start();
    // Counts every question: the stub answers 0 notReady times and then 1, so 3 gives 4.
    QCOMPARE(loader.waitUntilReady(), notReady + 1);
    // 100 ms between the questions: a lower bound only, the machine may be slow.
    QVERIFY(timer.elapsed() >= notReady * 100 - 5);
    // The log must show the same number of IsReadyToExit calls.
    QCOMPARE(logLines().filter(QRegularExpression("^IsReadyToExit ")).size(), notReady + 1);
}

QTEST_GUILESS_MAIN(TestCrashReport)
#include "tst_crashreport.moc"
