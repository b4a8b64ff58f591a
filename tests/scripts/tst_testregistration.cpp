// What cmake/CorvaneTest.cmake gives every registered test, read back from CTest's own listing of
// this build: Qt Test's function watchdog at the test's CTest time-out, and real-clock excuses
// that name functions the program really has (a renamed function would otherwise lose its
// excuse, or a listed name excuse nothing while it looks as if it did).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// A test as CTest's JSON listing describes it. The timeout stays 0 when no TIMEOUT property is
// listed, and the watchdog test reports that as having no time-out.
struct RegisteredTest
{
    QString name;
    QStringList command;
    QStringList environment;
    double timeout = 0;
};

// Returns the text after "key=" in the first entry that starts with it, or a null string if no
// entry does. Matching on the key plus '=' keeps a short key from matching a longer one: key "A"
// does not match "AB=1".
QString environmentValue(const QStringList &environment, const QString &key)
{
    for (const QString &entry : environment)
        if (entry.startsWith(key + QLatin1Char('=')))
            return entry.mid(key.size() + 1);
    return QString();
}

// Asks ctest in the build folder for its JSON listing and makes a RegisteredTest from each entry
// of the "tests" array. If ctest does not finish within a minute or exits non-zero, error gets its
// standard error and the list is empty. An empty listing also sets error, so callers only need to
// check for an empty list.
QList<RegisteredTest> registeredTests(QString *error)
{
    QProcess ctest;
    ctest.setWorkingDirectory(QStringLiteral(CORVANE_BINARY_DIR));
    ctest.start(QStringLiteral("ctest"), { QStringLiteral("--show-only=json-v1") });
    if (!ctest.waitForFinished(60000) || ctest.exitCode() != 0) {
        *error = QString::fromUtf8(ctest.readAllStandardError());
        return {};
    }
    QList<RegisteredTest> tests;
    const QJsonArray listed = QJsonDocument::fromJson(ctest.readAllStandardOutput())
                                  .object()
                                  .value(QLatin1String("tests"))
                                  .toArray();
    // An entry that lacks a field is still kept: QJsonValue's conversions give an empty string, an
    // empty array or 0 for the missing field.
    for (const QJsonValue &value : listed) {
        const QJsonObject object = value.toObject();
        RegisteredTest test;
        test.name = object.value(QLatin1String("name")).toString();
        for (const QJsonValue &part : object.value(QLatin1String("command")).toArray())
            test.command << part.toString();
        // Properties come as name/value objects. Only two are kept: TIMEOUT (seconds, as a number)
        // and ENVIRONMENT (an array of KEY=VALUE strings).
        for (const QJsonValue &property : object.value(QLatin1String("properties")).toArray()) {
            const QJsonObject p = property.toObject();
            const QString key = p.value(QLatin1String("name")).toString();
            if (key == QLatin1String("TIMEOUT"))
                test.timeout = p.value(QLatin1String("value")).toDouble();
            else if (key == QLatin1String("ENVIRONMENT"))
                for (const QJsonValue &entry : p.value(QLatin1String("value")).toArray())
                    test.environment << entry.toString();
        }
        tests << test;
    }
    if (tests.isEmpty())
        *error = QStringLiteral("CTest lists no test in " CORVANE_BINARY_DIR);
    return tests;
}

} // namespace

class TestTestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void everyTestsFunctionWatchdogIsItsTimeout();
    void realClockExcusesNameFunctionsOfTheirPrograms();
};

void TestTestRegistration::everyTestsFunctionWatchdogIsItsTimeout()
{
    QString error;
    const QList<RegisteredTest> tests = registeredTests(&error);
    QVERIFY2(!tests.isEmpty(), qPrintable(error));
    for (const RegisteredTest &test : tests) {
        QVERIFY2(test.timeout > 0, qPrintable(test.name + " has no CTest time-out"));
        const QString watchdog = environmentValue(test.environment, "QTEST_FUNCTION_TIMEOUT");
        // The seconds are cut to a whole number before scaling. A time-out of 90 s must give
        // "90000"; a listed 1.5 s would expect "1000".
        QVERIFY2(watchdog == QString::number(qint64(test.timeout) * 1000),
            qPrintable(QStringLiteral("%1: QTEST_FUNCTION_TIMEOUT '%2' for a time-out of %3 s")
                           .arg(test.name, watchdog)
                           .arg(test.timeout)));
    }
}

// Only tests whose environment names real-clock functions are checked. Each one runs with that
// environment and -functions, and every listed name must appear in the program's function listing.
void TestTestRegistration::realClockExcusesNameFunctionsOfTheirPrograms()
{
    QString error;
    const QList<RegisteredTest> tests = registeredTests(&error);
    QVERIFY2(!tests.isEmpty(), qPrintable(error));
    int excused = 0;
    for (const RegisteredTest &test : tests) {
        const QString listed = environmentValue(test.environment, "CORVANE_REAL_CLOCK_FUNCTIONS");
        if (listed.isEmpty())
            continue;
        ++excused;
        // Starts from this process's environment and lays the test's entries over it. section()
        // splits at the first '=', so "A=b=c" sets A to "b=c".
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : test.environment)
            environment.insert(
                entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QVERIFY2(!test.command.isEmpty(), qPrintable(test.name + " is not built"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // -functions comes after the test's own arguments. Qt Test then prints the test functions
        // instead of running them.
        program.start(test.command.first(), test.command.mid(1) << QStringLiteral("-functions"));
        QVERIFY2(program.waitForFinished(120000), qPrintable(test.name));
        const QString functions = QString::fromUtf8(program.readAll());
        // Each name is escaped, so regex characters match literally. It must stand at the start or
        // after whitespace and be followed by "()", so "run" does not match "rerun()".
        for (const QString &function : listed.split(QLatin1Char(','), Qt::SkipEmptyParts))
            QVERIFY2(
                functions.contains(QRegularExpression(
                    QStringLiteral("(^|\\s)%1\\(\\)").arg(QRegularExpression::escape(function)))),
                qPrintable(QStringLiteral("%1 names %2, which it has not:\n%3")
                               .arg(test.name, function, functions)));
    }
    // The suite has programs that wait on real clocks; none named would mean none is read.
    QVERIFY(excused > 0);
}

QTEST_GUILESS_MAIN(TestTestRegistration)
#include "tst_testregistration.moc"
