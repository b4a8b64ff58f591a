// scripts/run-ctest, the judge of every scripts/test run, over a small CTest project of the
// test's own: a test that fails once and then passes, labelled realclock or not, and a test
// that fails both times. Under CI only a realclock test may pass on its second run.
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
    QTest::addColumn<QString>("labels");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<bool>("namedAsSecondRun");

    QTest::newRow("fails once, outside CI") << false << "once"
                                            << "unit" << true << true;
    QTest::newRow("fails once under CI, without the label") << true << "once"
                                                            << "unit" << false << true;
    QTest::newRow("fails once under CI, waits on real clocks")
        << true << "once"
        << "system;realclock" << true << true;
    QTest::newRow("fails twice under CI, waits on real clocks") << true << "always"
                                                                << "realclock" << false << false;
    QTest::newRow("passes at once under CI") << true << "never"
                                             << "unit" << true << false;
}

void TestRunCtest::secondRunPassesCountUnderCiOnlyForRealClocks()
{
    QFETCH(bool, ci);
    QFETCH(QString, test);
    QFETCH(QString, labels);
    QFETCH(bool, passes);
    QFETCH(bool, namedAsSecondRun);

    QTemporaryDir build;
    QVERIFY(build.isValid());
    // "once" fails until it has left its mark, "always" every time, "never" not at all.
    const QString mark = build.filePath("mark");
    const QMap<QString, QString> bodies {
        { "once", QStringLiteral("test -e '%1' || { touch '%1'; exit 1; }").arg(mark) },
        { "always", QStringLiteral("exit 1") }, { "never", QStringLiteral("exit 0") }
    };
    QVERIFY(writeFile(build.filePath("CTestTestfile.cmake"),
        QStringLiteral("add_test(steady \"/bin/sh\" \"-c\" \"exit 0\")\n"
                       "add_test(%1 \"/bin/sh\" \"-c\" \"%2\")\n"
                       "set_tests_properties(%1 PROPERTIES LABELS \"%3\")\n")
            .arg(test, bodies.value(test), labels)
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
    const bool refused = err.contains("labelled realclock; these are not: " + test);
    QVERIFY2(refused == (ci && namedAsSecondRun && !passes), qPrintable(all));
}

QTEST_GUILESS_MAIN(TestRunCtest)
#include "tst_runctest.moc"
