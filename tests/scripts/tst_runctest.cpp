// scripts/run-ctest, the judge of every scripts/test run, over a small CTest project of the
// test's own: a test that fails once and then passes, in functions that hold real-time bounds
// or not, and a test that fails both times. Under CI a test may pass on its second run only when
// every function that failed its first run is one it names as holding real-time bounds.
#include <QtTest>

namespace {

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestRunCtest : public QObject
{
    Q_OBJECT

private slots:
    void secondRunPassesCountUnderCiOnlyForRealClocks_data();
    void secondRunPassesCountUnderCiOnlyForRealClocks();
};

void TestRunCtest::secondRunPassesCountUnderCiOnlyForRealClocks_data()
{
    QTest::addColumn<bool>("ci");
    QTest::addColumn<QString>("test");
    QTest::addColumn<QString>("firstRun");
    QTest::addColumn<QString>("realClock");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<bool>("namedAsSecondRun");

    const QString lateFiring = QStringLiteral("FAIL!  : TestX::firesOnTime() late by 950 ms");
    const QString stateCheck
        = QStringLiteral("FAIL!  : TestX::statusReadsRefused(2x) Compared values");
    QTest::newRow("fails once, outside CI") << false << "once" << lateFiring << "" << true << true;
    QTest::newRow("fails once under CI, names no real-clock function")
        << true << "once" << lateFiring << "" << false << true;
    QTest::newRow("fails once under CI in a function that holds real-time bounds")
        << true << "once" << lateFiring << "firesOnTime,reopensAtOnce" << true << true;
    QTest::newRow("fails once under CI in a state check beside real-clock functions")
        << true << "once" << stateCheck << "firesOnTime" << false << true;
    QTest::newRow("fails once under CI in both, the state check among them")
        << true << "once" << lateFiring + "\n" + stateCheck << "firesOnTime" << false << true;
    QTest::newRow("fails once under CI with a crash in a real-clock function")
        << true << "once"
        << "Received signal 11 in TestX::firesOnTime()"
        << "firesOnTime" << false << true;
    QTest::newRow("fails twice under CI, in a real-clock function")
        << true << "always" << lateFiring << "firesOnTime" << false << false;
    QTest::newRow("passes at once under CI") << true << "never"
                                             << ""
                                             << "" << true << false;
}

void TestRunCtest::secondRunPassesCountUnderCiOnlyForRealClocks()
{
    QFETCH(bool, ci);
    QFETCH(QString, test);
    QFETCH(QString, firstRun);
    QFETCH(QString, realClock);
    QFETCH(bool, passes);
    QFETCH(bool, namedAsSecondRun);

    QTemporaryDir build;
    QVERIFY(build.isValid());
    // "once" fails until it has left its mark, "always" every time, "never" not at all; a
    // failed run prints what a Qt Test program would.
    const QString mark = build.filePath("mark");
    const QString says = build.filePath("says");
    QVERIFY(writeFile(says, firstRun.toUtf8() + "\n"));
    const QMap<QString, QString> bodies {
        { "once",
            QStringLiteral("test -e '%1' || { touch '%1'; cat '%2'; exit 1; }").arg(mark, says) },
        { "always", QStringLiteral("cat '%1'; exit 1").arg(says) },
        { "never", QStringLiteral("exit 0") }
    };
    const QString excuses = realClock.isEmpty()
        ? QString()
        : QStringLiteral(" ENVIRONMENT \"CORVANE_REAL_CLOCK_FUNCTIONS=%1\"").arg(realClock);
    QVERIFY(writeFile(build.filePath("CTestTestfile.cmake"),
        QStringLiteral("add_test(steady \"/bin/sh\" \"-c\" \"exit 0\")\n"
                       "add_test(%1 \"/bin/sh\" \"-c\" \"%2\")\n"
                       "set_tests_properties(%1 PROPERTIES LABELS \"system\"%3)\n")
            .arg(test, bodies.value(test), excuses)
            .toUtf8()));

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("CI");
    if (ci)
        environment.insert("CI", "true");
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(build.path());
    run.start("/bin/bash", { CORVANE_SOURCE_DIR "/scripts/run-ctest" });
    QVERIFY(run.waitForFinished(60000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    const QString all = out + err;
    QVERIFY2((run.exitCode() == 0) == passes, qPrintable(all));
    QCOMPARE(
        out.contains("scripts/test: passed only on their second run: " + test), namedAsSecondRun);
    const bool refused = err.contains("these are not excused:\n  " + test + ":");
    QVERIFY2(refused == (ci && namedAsSecondRun && !passes), qPrintable(all));
}

QTEST_GUILESS_MAIN(TestRunCtest)
#include "tst_runctest.moc"
