// The decisions corvane-kit takes before and after it starts anything: dialog units, whether
// to ask for administrator rights and how, the desktop user's group membership, --auto=true.

#include "corvanekitapp.h"
#include "dialogunits.h"
#include "elevation.h"
#include "groupmembership.h"
#include "systemroot.h"

#include <QtTest>

#include <pwd.h>

using Need = Elevation::Need;
Q_DECLARE_METATYPE(Elevation::Need)

class TestKitRules : public QObject
{
    Q_OBJECT

private slots:
    void dialogUnitsRoundEachEdge_data();
    void dialogUnitsRoundEachEdge();
    void fontGivesWindowsBaseUnits();

    void elevationIsAskedOnlyWhereNeeded_data();
    void elevationIsAskedOnlyWhereNeeded();
    void pkexecRunsTheToolItself_data();
    void pkexecRunsTheToolItself();
    void mayWriteLooksAtTheNearestExistingFolder();

    void systemRootComesFromTheEnvironment_data();
    void systemRootComesFromTheEnvironment();

    void desktopUserComesFromPkexecOrSudo_data();
    void desktopUserComesFromPkexecOrSudo();
    void membershipCommands_data();
    void membershipCommands();
    void membershipIsReadFromTheUserDatabase();

    void autoTrueStartsTheSequence_data();
    void autoTrueStartsTheSequence();
};

void TestKitRules::dialogUnitsRoundEachEdge_data()
{
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // 8 x 16 is the classic "MS Shell Dlg" 9 pt at 96 dpi: twice the units across, 2 down.
    QTest::newRow("whole multiples") << 8 << 16 << QRect(12, 17, 64, 14) << QRect(24, 34, 128, 28);
    // 17 * 15 / 8 = 31.875 and 31 * 15 / 8 = 58.125: the edges round, the height follows.
    QTest::newRow("fractions") << 6 << 15 << QRect(12, 17, 64, 14) << QRect(18, 32, 96, 26);
    // 91 * 7 / 4 = 159.25, 155 * 7 / 4 = 271.25; half rounds up: 45 * 12 / 8 = 67.5.
    QTest::newRow("halves") << 7 << 12 << QRect(91, 45, 64, 14) << QRect(159, 68, 112, 21);
}

void TestKitRules::dialogUnitsRoundEachEdge()
{
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    QCOMPARE(DialogUnits(baseX, baseY).toPixels(units), pixels);
}

void TestKitRules::fontGivesWindowsBaseUnits()
{
    QFont font;
    font.setPointSize(9);
    const QFontMetrics metrics(font);
    const DialogUnits units(font);
    const int letters
        = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QCOMPARE(units.baseX(), (letters / 26 + 1) / 2);
    QCOMPARE(units.baseY(), metrics.height());
}

void TestKitRules::elevationIsAskedOnlyWhereNeeded_data()
{
    QTest::addColumn<bool>("isRoot");
    QTest::addColumn<bool>("realRoot");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("pkexec");
    QTest::addColumn<Need>("need");
    QTest::newRow("root") << true << true << false << true << Need::None;
    QTest::newRow("test root") << false << false << false << true << Need::None;
    QTest::newRow("user who may write the manager's folder")
        << false << true << true << true << Need::None;
    QTest::newRow("user, pkexec there") << false << true << false << true << Need::Pkexec;
    QTest::newRow("user, no pkexec") << false << true << false << false << Need::Refuse;
}

void TestKitRules::elevationIsAskedOnlyWhereNeeded()
{
    QFETCH(bool, isRoot);
    QFETCH(bool, realRoot);
    QFETCH(bool, writable);
    QFETCH(bool, pkexec);
    QFETCH(Need, need);
    QCOMPARE(Elevation::decide(isRoot, realRoot, writable, pkexec), need);
}

void TestKitRules::pkexecRunsTheToolItself_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("automatic repair from the client")
        << QStringList { "\"/opt/corvane/corvane-desk\"", "--app=corvane-agent", "--auto=true" };
    QTest::newRow("no arguments") << QStringList {};
}

// Not /usr/bin/env or anything found through PATH: the prompt must name the tool, and polkit's
// action for it keeps the display.
void TestKitRules::pkexecRunsTheToolItself()
{
    QFETCH(QStringList, arguments);
    const QString tool = QStringLiteral("/usr/local/lib/corvane/corvane-kit");
    QCOMPARE(Elevation::pkexecArguments(tool, arguments), QStringList { tool } + arguments);
    // A decoy pkexec first in PATH, where a lookup through PATH would take it.
    QTemporaryDir decoyDir;
    QVERIFY(decoyDir.isValid());
    const QString decoy = decoyDir.filePath(QStringLiteral("pkexec"));
    QFile script(decoy);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(decoyDir.path()) + ':' + path);
    const QString found = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    const QString pkexec = Elevation::pkexecPath();
    qputenv("PATH", path);
    QCOMPARE(found, decoy);
    QVERIFY2(pkexec != decoy, qPrintable(pkexec));
    QVERIFY(pkexec.isEmpty() || pkexec == QLatin1String("/usr/bin/pkexec"));
    QCOMPARE(pkexec.isEmpty(), !QFileInfo(QStringLiteral("/usr/bin/pkexec")).isExecutable());
}

void TestKitRules::mayWriteLooksAtTheNearestExistingFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(Elevation::mayWrite(dir.filePath("var/lib/corvane/scm")));
    QFile file(dir.filePath("plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A file where a folder should be can never hold the manager's records.
    QVERIFY(!Elevation::mayWrite(dir.filePath("plain/scm")));
}

void TestKitRules::systemRootComesFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("real");
    QTest::addColumn<QString>("managerFolder");
    QTest::newRow("unset") << QByteArray() << true << "/var/lib/corvane/scm";
    QTest::newRow("slash") << QByteArray("/") << true << "/var/lib/corvane/scm";
    QTest::newRow("test root") << QByteArray("/tmp/t/") << false << "/tmp/t/var/lib/corvane/scm";
}

void TestKitRules::systemRootComesFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, real);
    QFETCH(QString, managerFolder);
    const QByteArray saved = qgetenv("CORVANE_SYSTEM_ROOT");
    if (value.isNull())
        qunsetenv("CORVANE_SYSTEM_ROOT");
    else
        qputenv("CORVANE_SYSTEM_ROOT", value);
    const bool isReal = isRealSystemRoot();
    const QString folder = serviceManagerFolder();
    qputenv("CORVANE_SYSTEM_ROOT", saved);
    QCOMPARE(isReal, real);
    QCOMPARE(folder, managerFolder);
}

void TestKitRules::desktopUserComesFromPkexecOrSudo_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("user");
    const passwd *nobody = getpwnam("nobody");
    const QString nobodyUid = nobody ? QString::number(nobody->pw_uid) : QString("65534");
    QTest::newRow("pkexec") << QStringList { "PKEXEC_UID=" + nobodyUid } << "nobody";
    QTest::newRow("pkexec before sudo")
        << QStringList { "PKEXEC_UID=" + nobodyUid, "SUDO_USER=daemon" } << "nobody";
    QTest::newRow("sudo") << QStringList { "SUDO_USER=nobody" } << "nobody";
    QTest::newRow("sudo naming no user") << QStringList { "SUDO_USER=corvane-no-such-user" } << "";
    QTest::newRow("pkexec from root") << QStringList { "PKEXEC_UID=0" } << "";
    QTest::newRow("sudo from root") << QStringList { "SUDO_USER=root" } << "";
    QTest::newRow("root at the console") << QStringList {} << "";
}

void TestKitRules::desktopUserComesFromPkexecOrSudo()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, user);
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    QCOMPARE(GroupMembership::desktopUser(env), user);
}

void TestKitRules::membershipCommands_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("groupExists");
    QTest::addColumn<bool>("isMember");
    QTest::addColumn<QList<QStringList>>("commands");
    const QStringList add { "usermod", "--append", "--groups", "corvane", "--", "alice" };
    const QStringList create { "groupadd", "--system", "corvane" };
    QTest::newRow("member already") << "alice" << true << true << QList<QStringList> {};
    QTest::newRow("not a member") << "alice" << true << false << QList<QStringList> { add };
    QTest::newRow("no group yet") << "alice" << false << false
                                  << QList<QStringList> { create, add };
    QTest::newRow("no desktop user") << "" << false << false << QList<QStringList> {};
}

void TestKitRules::membershipCommands()
{
    QFETCH(QString, user);
    QFETCH(bool, groupExists);
    QFETCH(bool, isMember);
    QFETCH(QList<QStringList>, commands);
    QCOMPARE(GroupMembership::commands(user, "corvane", groupExists, isMember), commands);
}

void TestKitRules::membershipIsReadFromTheUserDatabase()
{
    QVERIFY(GroupMembership::groupExists("root"));
    QVERIFY(!GroupMembership::groupExists("corvane-no-such-group"));
    // The primary group counts as well as the supplementary ones.
    QVERIFY(GroupMembership::isMember("root", "root"));
    QVERIFY(!GroupMembership::isMember("corvane-no-such-user", "root"));
    QVERIFY(!GroupMembership::isMember("root", "corvane-no-such-group"));
}

void TestKitRules::autoTrueStartsTheSequence_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic repair") << QStringList { "corvane-kit",
        "\"/opt/corvane/corvane-desk\"", "--app=corvane-agent", "--auto=true" }
                                      << true;
    QTest::newRow("repair button") << QStringList { "corvane-kit", "\"/opt/corvane/corvane-desk\"",
        "--app=corvane-agent" } << false;
    QTest::newRow("no arguments") << QStringList { "corvane-kit" } << false;
    QTest::newRow("other value") << QStringList { "corvane-kit", "--auto=false" } << false;
    QTest::newRow("program path only") << QStringList { "--auto=true" } << false;
}

void TestKitRules::autoTrueStartsTheSequence()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, automatic);
    QCOMPARE(CCorvaneKitApp::autoRequested(arguments), automatic);
}

QTEST_MAIN(TestKitRules)
#include "tst_kitrules.moc"
