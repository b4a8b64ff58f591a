// scripts/demo given a program folder of its own choosing: it must never replace the settings
// file or the record store of a real installation there.
#include <QtTest>

class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void refusesAProgramFolderHoldingFilesItDidNotCreate_data();
    void refusesAProgramFolderHoldingFilesItDidNotCreate();
};

// Two rows, one for each kind of file a real installation keeps in the program folder; the test
// body runs once per row with that file name in "file".
void TestDemo::refusesAProgramFolderHoldingFilesItDidNotCreate_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("a settings file") << "backup-cfg2.dat";
    QTest::newRow("a record store") << "storage_db1.sqlite3";
}

void TestDemo::refusesAProgramFolderHoldingFilesItDidNotCreate()
{
    QFETCH(QString, file);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString programDir = prefix.filePath("lib/corvane");
    // The refusal message checked below must name this exact path, so setting CORVANE_PREFIX to
    // prefix.path() is what leads the script to this folder.
    QVERIFY(QDir().mkpath(programDir));
    // A stand-in program that leaves a trace if anything runs it.
    const QString ran = prefix.filePath("agent-ran");
    {
        QFile agent(programDir + "/corvane-agent");
        QVERIFY(agent.open(QIODevice::WriteOnly));
        agent.write(("#!/bin/sh\ntouch " + ran + "\n").toUtf8());
    }
    // Owner-executable, so that if the script ran it, the touch would happen and the check on ran
    // would catch it.
    QVERIFY(QFile::setPermissions(programDir + "/corvane-agent",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray installed("a real installation's own bytes");
    {
        QFile kept(programDir + "/" + file);
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write(installed);
    }

    QProcess demo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CORVANE_PREFIX", prefix.path());
    environment.insert("CORVANE_DEMO_DIR", prefix.filePath("demo"));
    demo.setProcessEnvironment(environment);
    demo.start("/bin/bash", { CORVANE_SOURCE_DIR "/scripts/demo" });
    // Waits at most 30 seconds, so a script that hangs fails here instead of blocking the test
    // run.
    QVERIFY(demo.waitForFinished(30000));
    const QString err = QString::fromUtf8(demo.readAllStandardError());
    QCOMPARE(demo.exitCode(), 1);
    QVERIFY2(err.contains("demo: refusing " + programDir + ": it holds " + file
                 + ", which the demo did not create"),
        qPrintable(err));

    // The kept file must still hold its exact bytes, the agent must not have run, and neither
    // .corvane-demo nor the demo folder may exist: the refusal comes before anything is run or
    // written.
    QFile kept(programDir + "/" + file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), installed);
    QVERIFY(!QFile::exists(ran));
    QVERIFY(!QFile::exists(programDir + "/.corvane-demo"));
    QVERIFY(!QFile::exists(prefix.filePath("demo")));
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
