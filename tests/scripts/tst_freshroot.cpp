// scripts/fresh-root on a machine without apt sources: it names no mirror of its own, so it
// must stop and say why before it installs or makes anything. apt is pointed at a
// configuration of the test's own (APT_CONFIG) whose source files are an empty folder.
#include <QtTest>

class TestFreshRoot : public QObject
{
    Q_OBJECT

private slots:
    void withoutAptSourcesItFailsAndSaysSo();
};

void TestFreshRoot::withoutAptSourcesItFailsAndSaysSo()
{
    QTemporaryDir apt;
    QVERIFY(apt.isValid());
    QVERIFY(QDir(apt.path()).mkpath("sources.list.d") && QDir(apt.path()).mkpath("apt.conf.d"));
    QFile config(apt.filePath("apt.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // apt reads this file first; its main file and parts are the test's too, so nothing of the
    // machine's own configuration counts.
    config.write(QStringLiteral("Dir::Etc::main \"%1/apt.conf\";\n"
                                "Dir::Etc::parts \"%1/apt.conf.d\";\n"
                                "Dir::Etc::sourcelist \"%1/sources.list\";\n"
                                "Dir::Etc::sourceparts \"%1/sources.list.d\";\n")
                     .arg(apt.path())
                     .toUtf8());
    config.close();

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APT_CONFIG", config.fileName());
    run.setProcessEnvironment(environment);
    run.start("/bin/bash", { CORVANE_SOURCE_DIR "/scripts/fresh-root" });
    QVERIFY(run.waitForFinished(30000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 1);
    QVERIFY2(
        err.contains("fresh-root: no apt sources on this machine (" + apt.path() + "/sources.list"),
        qPrintable(err));
    // Nothing was installed or made on the way.
    QVERIFY2(out.isEmpty(), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestFreshRoot)
#include "tst_freshroot.moc"
