// corvane-kit reads what the real corvane-agent prints: each switch run the kit's own way (a
// hidden run, output and errors in one stream) in a temporary system root, failing or not,
// and the outcome the kit takes from it. The expected lines come from the agent's own phrases,
// so the agent and the kit are held to the same words.

#include "agentroot.h"
#include "hiddenrun.h"
#include "servicephrases.h"
#include "serviceprogram.h"

#include <QtTest>

#include <optional>

using namespace ServicePhrases;

namespace {

constexpr int kWaitMs = 60000;

QString withReason(const QString &line, const char *reason)
{
    return QString::asprintf(kFailureWithReason, qUtf8Printable(line), reason);
}

// A failure line followed by the manager's code on the next line, as the kit joins them.
QString withCode(const QString &line, const char *code)
{
    return line + QLatin1Char(' ') + QString::asprintf(kManagerError, code);
}

} // namespace

class TestKitAgentLines : public QObject
{
    Q_OBJECT

private slots:
    void stepOutcomeOfTheAgentsOwnLines_data();
    void stepOutcomeOfTheAgentsOwnLines();
};

void TestKitAgentLines::stepOutcomeOfTheAgentsOwnLines_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("switches");
    // Empty when the step did not fail; else how the kit's line begins.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("nothingToStop");

    QTest::newRow("stop, nothing installed")
        << "" << QStringList { "-t" } << withReason(kStopFailed, kServiceDoesNotExist) << true;
    QTest::newRow("stop of a stopped service")
        << "installed" << QStringList { "-t" } << withReason(kStopFailed, kServiceNotActive)
        << true;
    QTest::newRow("pause of a stopped service")
        << "installed" << QStringList { "-p" } << withReason(kPauseFailed, kServiceNotActive)
        << false;
    QTest::newRow("resume of a stopped service")
        << "installed" << QStringList { "-r" } << withReason(kResumeFailed, kServiceNotActive)
        << false;
    QTest::newRow("command to a stopped service")
        << "installed" << QStringList { "-c", "5" }
        << withReason(QString::asprintf(kCommandFailed, 5), kServiceNotActive) << false;
    QTest::newRow("start, nothing installed")
        << "" << QStringList {}
        << withCode(QString::asprintf(kStartFailed, "corvane-agent"), "1060") << false;
    QTest::newRow("install where the manager cannot keep records")
        << "manager folder is a file" << QStringList { "-i" }
        << withCode(QString::asprintf(kInstallFailed, "corvane-agent"), "5") << false;
    QTest::newRow("uninstall of a service removed while it runs")
        << "running, removed" << QStringList { "-u" }
        << withCode(QString::asprintf(kUninstallFailed, "corvane-agent"), "1072") << false;
    QTest::newRow("no manager library") << "no manager library" << QStringList { "-v" }
                                        << QString::asprintf(kLibraryNotLoaded, "") << false;
    QTest::newRow("firewall before the service ever ran")
        << "" << QStringList { "-f" } << QString::asprintf(kFirewallNoPort, 0).trimmed() << false;

    QTest::newRow("install") << "" << QStringList { "-i" } << "" << false;
    QTest::newRow("uninstall, nothing installed") << "" << QStringList { "-u" } << "" << false;
    QTest::newRow("stop of a running service") << "running" << QStringList { "-t" } << "" << false;
    QTest::newRow("start of an installed service") << "installed" << QStringList {} << "" << false;
}

void TestKitAgentLines::stepOutcomeOfTheAgentsOwnLines()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, switches);
    QFETCH(QString, line);
    QFETCH(bool, nothingToStop);
    AgentRoot root;
    QVERIFY(root.isValid());
    if (setup.startsWith("installed") || setup.startsWith("running"))
        QCOMPARE(root.run({ "-i" }).exitCode, 0);
    if (setup.startsWith("running")) {
        QCOMPARE(root.run({}).exitCode, 0);
        QVERIFY(root.waitForState(SERVICE_RUNNING, kWaitMs));
    }
    if (setup == "running, removed")
        QCOMPARE(root.run({ "-u" }).exitCode, 0);
    if (setup == "no manager library")
        QVERIFY(QFile::remove(root.programDir() + "/libcorvane_scm.so"));
    if (setup == "manager folder is a file") {
        QVERIFY(QDir().mkpath(root.filePath("var/lib/corvane")));
        QFile file(root.filePath("var/lib/corvane/scm"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    std::optional<StepOutcome> outcome;
    HiddenRun *run = HiddenRun::start(ServiceProgram(root.programDir()), switches);
    QVERIFY(run);
    connect(
        run, &HiddenRun::signal_ended, this, [&](const StepOutcome &ended) { outcome = ended; });
    QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, kWaitMs));
    QVERIFY2(outcome->failed() == !line.isEmpty(), qPrintable(outcome->line()));
    QVERIFY2(line.isEmpty() || outcome->line().startsWith(line),
        qPrintable(outcome->line() + "\n-- lacks --\n" + line));
    QCOMPARE(outcome->nothingToStop(), nothingToStop);
}

QTEST_MAIN(TestKitAgentLines)
#include "tst_kitagentlines.moc"
