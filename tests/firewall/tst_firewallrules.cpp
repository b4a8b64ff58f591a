// The "-f" command, run as a real process: the lines it prints, what it leaves in the
// firewall profile, and how it fails.
#include "profilefixture.h"
#include "serviceport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Names the command is expected to give its program and port entries; the trailing blank in
// appRule is part of the name.
const char appRule[] = "corvane-agent system service ";
const char portRule[] = "corvane-agent listen port";

// Result of one probe run. exitCode stays -1 on timeout or crash, and debug keeps only the stderr
// lines that start with "add fireware".
struct Run
{
    int exitCode = -1;
    QString out;
    QStringList debug;
};

} // namespace

// Each test copies the probe into its own temporary root and runs it as a child process with
// CORVANE_SYSTEM_ROOT pointing there, then inspects the profile through ProfileFixture.
class TestFirewallRules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void printsAndAddsWhatIsMissing_data();
    void printsAndAddsWhatIsMissing();
    void secondRunAddsNothing();
    void concurrentRunsKeepEveryEntry();

private:
    QString profilePath() const { return root->filePath("var/lib/corvane/firewall/profile.ini"); }
    QByteArray profileBytes() const;
    QString copyProbe(const QString &folderName);
    Run runProbe(const QString &program);

    QScopedPointer<QTemporaryDir> root;
    QScopedPointer<ProfileFixture> com;
    QString probe;
};

// The same root is set in this process, so the fixture reads the profile the child writes.
void TestFirewallRules::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    qputenv("CORVANE_SYSTEM_ROOT", root->path().toUtf8());
    com.reset(new ProfileFixture);
    // A folder name that is neither ASCII nor free of blanks, as under "Program Files".
    probe = copyProbe(QString::fromUtf8("程序 目录"));
    QVERIFY(!probe.isEmpty());
}

void TestFirewallRules::cleanup()
{
    com.reset();
    root.reset();
}

// An absent profile reads as empty bytes, so a run that never creates the file still compares
// equal to its "before".
QByteArray TestFirewallRules::profileBytes() const
{
    QFile file(profilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the built probe, whose path comes from FIREWALL_PROBE, into a new folder under the root.
// An empty string signals failure, which callers check.
QString TestFirewallRules::copyProbe(const QString &folderName)
{
    const QString folder = root->filePath(folderName);
    const QString copy = folder + "/firewallprobe";
    if (!QDir().mkpath(folder) || !QFile::copy(FIREWALL_PROBE, copy))
        return QString();
    return copy;
}

// Debug output is switched on and reduced to the bare message, so stderr lines compare as plain
// text, and LC_ALL=C fixes the locale. A run that does not finish within 30 seconds is killed and
// returned with exitCode -1 and no output.
Run TestFirewallRules::runProbe(const QString &program)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVANE_SYSTEM_ROOT", root->path());
    env.insert("QT_LOGGING_RULES", "default.debug=true");
    env.insert("QT_MESSAGE_PATTERN", "%{message}");
    env.insert("LC_ALL", "C");
    process.setProcessEnvironment(env);
    process.start(program, QStringList());
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash also gives -1, which fails the callers' comparison with 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    // Splitting on '\n' alone keeps any '\r', which is why the expected success line ends in "\r".
    for (const QString &line : QString::fromUtf8(process.readAllStandardError()).split('\n'))
        if (line.startsWith("add fireware"))
            run.debug << line;
    return run;
}

// storedPort is written with writeServicePort unless it is 0, and blockFolder puts a file where
// the firewall folder belongs. added says whether the profile must hold the program and TCP 4000
// afterwards; otherwise its bytes must be unchanged.
void TestFirewallRules::printsAndAddsWhatIsMissing_data()
{
    QTest::addColumn<int>("storedPort"); // 0: none stored
    QTest::addColumn<QByteArray>("fixture"); // "%APP%" stands for the program path
    QTest::addColumn<bool>("blockFolder");
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QString>("expectedDebug");
    QTest::addColumn<bool>("added"); // both entries in place afterwards

    const QString info = "[INFO] local listen port 4000\r\n";
    const QString noPort = "[ERROR] local listen port [0] not init, run corvane-daemon first \r\n";
    const QString success = "add fireware rule success \r";
    // An enabled open port at 4000, for rows where only the program entry is missing.
    const QByteArray portOpen = "[OpenPort]\nPort=4000\nProtocol=6\nName=\"x\"\nEnabled=true\n";

    QTest::newRow("no stored port: nothing added")
        << 0 << QByteArray() << false << noPort << "add fireware rule failed 无效参数" << false;
    // 2999 is stored, yet it gives the same output as no port at all.
    QTest::newRow("stored port below the range counts as none")
        << 2999 << QByteArray() << false << noPort << "add fireware rule failed 无效参数" << false;
    QTest::newRow("first run adds both entries") << 4000 << QByteArray() << false
                                                 << info
            + "Authorized application %APP% is disabled in the firewall.\n"
              "Authorized application %APP% is now enabled in the firewall.\n"
              "Port 4000 is not open in the firewall.\n"
              "Port 4000 is now open in the firewall.\n"
                                                 << success << true;
    // The old disabled entry is replaced, so appCount stays 1 and its name becomes appRule. The
    // port is already open, so only the program is added.
    QTest::newRow("disabled program entry is added again, enabled")
        << 4000
        << QByteArray("[AuthorizedApplication]\nProcessImageFileName=\"%APP%\"\nName=\"old\"\n"
                      "Enabled=false\n")
            + portOpen
        << false
        << info
            + "Authorized application %APP% is disabled in the firewall.\n"
              "Authorized application %APP% is now enabled in the firewall.\n"
              "Port 4000 is open in the firewall.\n"
        << success << true;
    // The stored UDP entry does not count as open, so a TCP entry is added beside it.
    QTest::newRow("an open UDP port does not open TCP")
        << 4000 << QByteArray("[OpenPort]\nPort=4000\nProtocol=17\nName=\"u\"\nEnabled=true\n")
        << false
        << info
            + "Authorized application %APP% is disabled in the firewall.\n"
              "Authorized application %APP% is now enabled in the firewall.\n"
              "Port 4000 is not open in the firewall.\n"
              "Port 4000 is now open in the firewall.\n"
        << success << true;
    // The first read fails and both failures print the same code. Nothing is written, so the
    // profile keeps its bytes.
    QTest::newRow("damaged profile stops before any change")
        << 4000 << QByteArray("not a profile\n") << false
        << info
            + "get_AuthorizedApplications failed: 0x80070570\n"
              "WindowsFirewallAppIsEnabled failed: 0x80070570\n"
        << "add fireware rule failed WindowsFirewallAddApp failed!" << false;
    // The program add fails, so the port step is never reached and nothing is written.
    QTest::newRow("unwritable profile folder: program entry fails, port not tried")
        << 4000 << QByteArray() << true
        << info
            + "Authorized application %APP% is disabled in the firewall.\n"
              "Add failed: 0x80070003\n"
        << "add fireware rule failed WindowsFirewallAddApp failed!" << false;
}

void TestFirewallRules::printsAndAddsWhatIsMissing()
{
    QFETCH(int, storedPort);
    QFETCH(QByteArray, fixture);
    QFETCH(bool, blockFolder);
    QFETCH(QString, expectedOut);
    QFETCH(QString, expectedDebug);
    QFETCH(bool, added);

    if (storedPort)
        writeServicePort(storedPort);
    QVERIFY(QDir().mkpath(root->filePath("var/lib/corvane")));
    // The blocker is created empty and closed when the block ends.
    if (blockFolder) {
        QFile blocker(root->filePath("var/lib/corvane/firewall"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    if (!fixture.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(profilePath()).absolutePath()));
        QFile file(profilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // %APP% becomes the probe's own path, so the fixture entry matches the running program.
        file.write(fixture.replace("%APP%", probe.toUtf8()));
    }
    // Snapshot taken after all setup, compared again in rows where nothing must be added.
    const QByteArray before = profileBytes();

    const Run run = runProbe(probe);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString(expectedOut).replace("%APP%", probe));
    QVERIFY(!run.debug.isEmpty());
    QCOMPARE(run.debug.first(), expectedDebug);

    if (!added) {
        QCOMPARE(profileBytes(), before);
        return;
    }
    // The debug lines after the first name the port rule before the program rule, the reverse of
    // the order on stdout.
    QCOMPARE(run.debug.mid(1),
        QStringList() << QString("add fireware port rule 4000 %1").arg(portRule)
                      << QString("add fireware app rule %1 %2").arg(probe, appRule));
    const AppFacts app = ProfileFixture::app(probe);
    QCOMPARE(app.hr, S_OK);
    QCOMPARE(app.name, QString(appRule));
    QVERIFY(app.enabled);
    // Exactly one program entry remains, so a stored disabled entry was replaced rather than kept
    // beside the new one.
    QCOMPARE(ProfileFixture::appCount(), 1);
    const PortFacts port = ProfileFixture::port(4000, NET_FW_IP_PROTOCOL_TCP);
    QCOMPARE(port.hr, S_OK);
    QVERIFY(port.enabled);
}

// A second run over the first run's profile finds both entries, prints no add lines, and leaves
// the file byte for byte the same.
void TestFirewallRules::secondRunAddsNothing()
{
    writeServicePort(50000);
    QCOMPARE(runProbe(probe).exitCode, 0);
    const QByteArray afterFirst = profileBytes();
    QVERIFY(!afterFirst.isEmpty());

    const Run second = runProbe(probe);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out,
        QString("[INFO] local listen port 50000\r\n"
                "Authorized application %1 is enabled in the firewall.\n"
                "Port 50000 is open in the firewall.\n")
            .arg(probe));
    QCOMPARE(second.debug.first(), QString("add fireware rule success \r"));
    QCOMPARE(profileBytes(), afterFirst);
    // The port entry keeps the name the first run gave it.
    QCOMPARE(ProfileFixture::port(50000, NET_FW_IP_PROTOCOL_TCP).name, QString(portRule));
}

// Six copies start at once, and each adds its own program entry plus the same TCP 4000 port. Six
// program entries and one port entry afterwards show that no concurrent write lost another's.
void TestFirewallRules::concurrentRunsKeepEveryEntry()
{
    // Each copy is a program of its own, so each run adds a program entry of its own.
    writeServicePort(4000);
    QStringList programs;
    for (int i = 0; i < 6; ++i)
        programs << copyProbe(QString("copy%1").arg(i));
    QList<QProcess *> processes;
    for (const QString &program : programs) {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_SYSTEM_ROOT", root->path());
        process->setProcessEnvironment(env);
        process->start(program, QStringList());
        processes << process;
    }
    for (QProcess *process : processes) {
        // Each process gets up to 30 seconds; all are parented to the test object.
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitCode(), 0);
        delete process;
    }
    QCOMPARE(ProfileFixture::appCount(), programs.size());
    for (const QString &program : programs)
        QVERIFY2(ProfileFixture::app(program).enabled, qPrintable(program));
    QCOMPARE(ProfileFixture::portCount(), 1);
}

QTEST_GUILESS_MAIN(TestFirewallRules)
#include "tst_firewallrules.moc"
