// scripts/setup as a user runs it, into a build folder of the test's own with one small target:
// it says each step as it starts, the build's progress and how long each step took, and keeps
// the full output in logs. Nothing is installed or registered: the test's stand-ins for apt-get,
// sudo and groupadd fail loudly, and the ODBC driver is registered in the test's own ODBCSYSINI.
#include <QtTest>

namespace {

const QString kTarget = QStringLiteral("corvane_systemroot");

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return !executable
        || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The percentages of the progress lines "setup: build N% (...)", in order.
QList<int> progressOf(const QString &output)
{
    QList<int> percentages;
    const QRegularExpression line(QStringLiteral("setup: build +(\\d+)% \\(\\d+ s\\)"));
    auto it = line.globalMatch(output);
    while (it.hasNext())
        percentages << it.next().captured(1).toInt();
    return percentages;
}

} // namespace

class TestSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstRunSaysEachStepAndTheBuildsTenths();
    void aTerminalGetsOneLineThatUpdates();

private:
    // Runs scripts/setup; on a terminal through script(1). Its output, standard error included.
    QString runSetup(bool terminal, int *exitCode);

    QTemporaryDir temp;
    QString buildDir;
    QProcessEnvironment environment;
};

void TestSetup::initTestCase()
{
    QVERIFY(temp.isValid());
    buildDir = temp.filePath("build");
    const QString bin = temp.filePath("bin");
    const QString odbc = temp.filePath("odbc");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(odbc));
    for (const char *tool : { "apt-get", "sudo", "groupadd" }) {
        QVERIFY(writeFile(bin + '/' + tool,
            QByteArray("#!/bin/sh\necho \"stand-in $0 $*: setup must not change the machine\" >&2\n"
                       "exit 1\n"),
            true));
    }
    QVERIFY(writeFile(odbc + "/odbcinst.ini",
        "[SQL Server]\nDescription = FreeTDS\n"
        "Driver = /usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n"));
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", bin + ':' + environment.value("PATH"));
    environment.insert("ODBCSYSINI", odbc);
    environment.insert("CORVANE_BUILD_DIR", buildDir);
    environment.insert("CORVANE_BUILD_TARGETS", kTarget);
}

QString TestSetup::runSetup(bool terminal, int *exitCode)
{
    QProcess setup;
    setup.setProcessEnvironment(environment);
    setup.setProcessChannelMode(QProcess::MergedChannels);
    const QString script = QStringLiteral(CORVANE_SOURCE_DIR "/scripts/setup");
    if (terminal)
        setup.start("script", { "-qefc", "/bin/bash " + script, "/dev/null" });
    else
        setup.start("/bin/bash", { script });
    setup.closeWriteChannel();
    if (!setup.waitForFinished(240000)) {
        setup.kill();
        setup.waitForFinished();
    }
    *exitCode = setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1;
    return QString::fromUtf8(setup.readAll());
}

void TestSetup::firstRunSaysEachStepAndTheBuildsTenths()
{
    int code = 0;
    const QString out = runSetup(false, &code);
    QVERIFY2(code == 0, qPrintable(out));
    const QString configureLog = buildDir + "/configure.log";
    const QString buildLog = buildDir + "/build.log";
    // Each step in order, each with what it does or found.
    const QStringList steps {
        QStringLiteral("setup: packages: all "),
        QStringLiteral("setup: ODBC driver: \"SQL Server\" is registered\n"),
        QStringLiteral("setup: configure: cmake into %1 (log %2)\n").arg(buildDir, configureLog),
        QStringLiteral("setup: configured in "),
        QStringLiteral("setup: build: %1 with ").arg(kTarget),
        QStringLiteral("(log %1)\n").arg(buildLog),
        QStringLiteral("setup: built in "),
        QStringLiteral(", full log in %1\n").arg(buildLog),
    };
    int at = 0;
    for (const QString &step : steps) {
        const int found = out.indexOf(step, at);
        QVERIFY2(found >= 0, qPrintable(out + "\n-- lacks --\n" + step));
        at = found + step.size();
    }
    QVERIFY2(QRegularExpression("setup: configured in \\d+ s\n").match(out).hasMatch(), qPrintable(out));
    QVERIFY2(QRegularExpression("setup: built in \\d+ s, ").match(out).hasMatch(), qPrintable(out));

    // Without a terminal: a line per tenth reached, rising, up to the end; never the build's
    // own lines.
    const QList<int> tenths = progressOf(out);
    QVERIFY2(!tenths.isEmpty() && tenths.last() == 100, qPrintable(out));
    for (int i = 0; i < tenths.size(); ++i) {
        QCOMPARE(tenths.at(i) % 10, 0);
        if (i > 0)
            QVERIFY(tenths.at(i) > tenths.at(i - 1));
    }
    QVERIFY2(!out.contains("Building C"), qPrintable(out));
    QVERIFY(!out.contains('\r'));

    // The logs hold all of it.
    QVERIFY(readText(configureLog).contains("Build files have been written to: " + buildDir));
    const QString log = readText(buildLog);
    QVERIFY2(log.contains(QStringLiteral("Built target %1").arg(kTarget)), qPrintable(log));
    // The build's own lines, which the output left out; make numbers them only where the whole
    // project passes a percent, so a small target's lines may carry none.
    QVERIFY2(log.contains("Building CXX object"), qPrintable(log));
}

void TestSetup::aTerminalGetsOneLineThatUpdates()
{
    // The build folder is configured now: setup says so and builds again.
    int code = 0;
    const QString out = runSetup(true, &code);
    QVERIFY2(code == 0, qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("setup: configure: %1 is configured").arg(buildDir)),
        qPrintable(out));
    // Every progress report rewrites the one line: carriage return, the text, clear to its end.
    const QList<int> shown = progressOf(out);
    QVERIFY2(!shown.isEmpty() && shown.last() == 100, qPrintable(out));
    QCOMPARE(out.count(QRegularExpression("\rsetup: build +\\d+% \\(\\d+ s\\)\x1b\\[K")), shown.size());
    QVERIFY2(out.contains(QRegularExpression("\x1b\\[K\r?\nsetup: built in ")), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestSetup)
#include "tst_setup.moc"
