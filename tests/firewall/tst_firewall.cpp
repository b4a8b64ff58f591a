// The firewall stand-in: adds, lookups, what survives on disk, and damaged or unwritable
// profiles.
#include "filesizelimit.h"
#include "profilefixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// HRESULTs the profile returns for an entry that is not there and for a profile file it cannot
// parse.
const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT corrupt = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);

} // namespace

// Each test gets a fresh temporary root named by CORVANE_SYSTEM_ROOT, so the profile file starts
// absent and no test sees another test's entries.
class TestFirewall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void comStateAndClassesBehaveAsOnWindows();
    void newObjectsRejectInvalidValues();
    void applicationsAreKeyedByPath();
    void portsAreKeyedByPortAndProtocol();
    void textsSurviveTheProfileFile();
    void damagedProfileIsReportedAndKept_data();
    void damagedProfileIsReportedAndKept();
    void damageWarningNamesTheFileAndLine();
    void unwritableFolderFailsTheAdd();
    void writeCutShortKeepsTheProfile();

private:
    QString profilePath() const { return root->filePath("var/lib/corvane/firewall/profile.ini"); }
    void writeProfile(const QByteArray &text);

    QScopedPointer<QTemporaryDir> root;
    QScopedPointer<ProfileFixture> com;
};

// The variable must be set before the fixture or any helper takes a profile, since the profile is
// found under that root.
void TestFirewall::init()
{
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    qputenv("CORVANE_SYSTEM_ROOT", root->path().toUtf8());
    com.reset(new ProfileFixture);
}

// COM is released before the folder it read from is removed.
void TestFirewall::cleanup()
{
    com.reset();
    root.reset();
}

// Creates the firewall folder first. The file is flushed and closed when the QFile leaves scope,
// before the test reads it back through the profile.
void TestFirewall::writeProfile(const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(profilePath()).absolutePath()));
    QFile file(profilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Drops the fixture so the thread starts uninitialized, then checks the COM rules. Creation fails
// before init, the first init gives S_OK, a repeat in the same mode gives S_FALSE, and a different
// mode gives RPC_E_CHANGED_MODE.
void TestFirewall::comStateAndClassesBehaveAsOnWindows()
{
    com.reset();
    void *object = nullptr;
    QCOMPARE(
        CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &object),
        CO_E_NOTINITIALIZED);
    QVERIFY(!object);

    QCOMPARE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    QCOMPARE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // This refused call takes no count, so only the two earlier successes need the two
    // CoUninitialize calls below.
    QCOMPARE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // The manager class does not offer the open-port interface, while the open-port class does.
    QCOMPARE(CoCreateInstance(
                 CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort, &object),
        E_NOINTERFACE);
    QCOMPARE(CoCreateInstance(
                 CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwOpenPort, &object),
        S_OK);
    static_cast<INetFwOpenPort *>(object)->Release();
    CoUninitialize();
    CoUninitialize();
    // After two inits and two uninits, the thread is uninitialized again.
    QCOMPARE(
        CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &object),
        CO_E_NOTINITIALIZED);
    // Restored so that cleanup and any later helper find COM initialized.
    com.reset(new ProfileFixture);
}

// A fresh open port starts enabled and TCP. Ports 0 and 65536 are refused while 65535 is taken,
// and ANY is refused as a protocol.
void TestFirewall::newObjectsRejectInvalidValues()
{
    INetFwOpenPort *port = nullptr;
    QCOMPARE(CoCreateInstance(CLSID_NetFwOpenPort, nullptr, CLSCTX_INPROC_SERVER,
                 IID_INetFwOpenPort, reinterpret_cast<void **>(&port)),
        S_OK);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_IP_PROTOCOL protocol = NET_FW_IP_PROTOCOL_ANY;
    QCOMPARE(port->get_Enabled(&enabled), S_OK);
    QCOMPARE(enabled, VARIANT_TRUE);
    QCOMPARE(port->get_Protocol(&protocol), S_OK);
    QCOMPARE(protocol, NET_FW_IP_PROTOCOL_TCP);
    QCOMPARE(port->put_Port(0), E_INVALIDARG);
    QCOMPARE(port->put_Port(65536), E_INVALIDARG);
    QCOMPARE(port->put_Port(65535), S_OK);
    QCOMPARE(port->put_Protocol(NET_FW_IP_PROTOCOL_ANY), E_INVALIDARG);

    INetFwProfile *profile = ProfileFixture::currentProfile();
    INetFwOpenPorts *ports = nullptr;
    QCOMPARE(profile->get_GloballyOpenPorts(&ports), S_OK);
    QCOMPARE(ports->Add(port), E_INVALIDARG); // no name yet
    ports->Release();
    profile->Release();
    port->Release();
    // A refused Add leaves no profile file behind.
    QVERIFY(!QFile::exists(profilePath()));
}

// The third add reuses "/opt/a", so the count stays at 2 and that entry now carries "second" and
// enabled.
void TestFirewall::applicationsAreKeyedByPath()
{
    QCOMPARE(ProfileFixture::appCount(), 0);
    QCOMPARE(ProfileFixture::app("/opt/a").hr, notFound);

    QCOMPARE(ProfileFixture::addApp("/opt/a", "first", false), S_OK);
    QCOMPARE(ProfileFixture::addApp("/opt/b", "other", true), S_OK);
    QCOMPARE(ProfileFixture::addApp("/opt/a", "second", true), S_OK);

    QCOMPARE(ProfileFixture::appCount(), 2);
    const AppFacts a = ProfileFixture::app("/opt/a");
    QCOMPARE(a.hr, S_OK);
    QCOMPARE(a.name, QString("second"));
    QVERIFY(a.enabled);
    QCOMPARE(ProfileFixture::app("/opt/A").hr, notFound);
    QCOMPARE(ProfileFixture::app("/opt/b").name, QString("other"));
    // The lock file taken beside the profile during each add must be gone afterwards.
    QVERIFY(!QFile::exists(profilePath() + ".lock"));
}

// TCP and UDP on port 4000 are two separate entries; the third add replaces the TCP one, so two
// entries remain.
void TestFirewall::portsAreKeyedByPortAndProtocol()
{
    QCOMPARE(ProfileFixture::addPort(4000, NET_FW_IP_PROTOCOL_TCP, "tcp", false), S_OK);
    QCOMPARE(ProfileFixture::addPort(4000, NET_FW_IP_PROTOCOL_UDP, "udp", true), S_OK);
    QCOMPARE(ProfileFixture::addPort(4000, NET_FW_IP_PROTOCOL_TCP, "tcp again", true), S_OK);

    QCOMPARE(ProfileFixture::portCount(), 2);
    const PortFacts tcp = ProfileFixture::port(4000, NET_FW_IP_PROTOCOL_TCP);
    QCOMPARE(tcp.name, QString("tcp again"));
    QVERIFY(tcp.enabled);
    QCOMPARE(ProfileFixture::port(4000, NET_FW_IP_PROTOCOL_UDP).name, QString("udp"));
    QCOMPARE(ProfileFixture::port(4001, NET_FW_IP_PROTOCOL_TCP).hr, notFound);
}

// Each helper takes a fresh profile, so the lookups read back what the adds wrote to disk, proving
// that these texts round-trip through the file. 65535 is the highest port that
// newObjectsRejectInvalidValues accepts.
void TestFirewall::textsSurviveTheProfileFile()
{
    // Trailing blank, quotes, backslashes, '=' and ';', line breaks and Chinese.
    const QString path = QString::fromUtf8("/opt/防火墙 x/a\"b\\c=d;e");
    const QString name = QString::fromUtf8("corvane-agent system service \t\"名\"\n ");
    QCOMPARE(ProfileFixture::addApp(path, name, true), S_OK);
    QCOMPARE(ProfileFixture::addPort(65535, NET_FW_IP_PROTOCOL_UDP, name, false), S_OK);

    const AppFacts app = ProfileFixture::app(path);
    QCOMPARE(app.hr, S_OK);
    QCOMPARE(app.name, name);
    const PortFacts port = ProfileFixture::port(65535, NET_FW_IP_PROTOCOL_UDP);
    QCOMPARE(port.name, name);
    QVERIFY(!port.enabled);
}

// Each row is a profile the reader must refuse. app holds an application without Enabled, so it is
// incomplete on its own, and later rows append to it.
void TestFirewall::damagedProfileIsReportedAndKept_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray app = "[AuthorizedApplication]\nProcessImageFileName=\"/a\"\nName=\"n\"\n";
    QTest::newRow("binary garbage") << QByteArray("\x01\x02garbage\xff");
    QTest::newRow("key before any section") << QByteArray("Name=\"n\"\n");
    QTest::newRow("unknown section") << QByteArray("[Rule]\n");
    QTest::newRow("entry cut short") << app;
    QTest::newRow("unknown key") << app + "Enabled=true\nColour=\"red\"\n";
    QTest::newRow("flag not true or false") << app + "Enabled=1\n";
    // Name appears a second time in the same entry.
    QTest::newRow("key given twice") << app + "Enabled=true\nName=\"m\"\n";
    QTest::newRow("unquoted text") << QByteArray("[AuthorizedApplication]\n"
                                                 "ProcessImageFileName=/a\nName=\"n\"\n"
                                                 "Enabled=true\n");
    QTest::newRow("unterminated quote") << QByteArray("[AuthorizedApplication]\n"
                                                      "ProcessImageFileName=\"/a\nName=\"n\"\n"
                                                      "Enabled=true\n");
    // 70000 lies above the 65535 ceiling.
    QTest::newRow("port out of range") << QByteArray("[OpenPort]\nPort=70000\nProtocol=6\n"
                                                     "Name=\"p\"\nEnabled=true\n");
    QTest::newRow("unknown protocol") << QByteArray("[OpenPort]\nPort=4000\nProtocol=256\n"
                                                    "Name=\"p\"\nEnabled=true\n");
}

// Both collection getters refuse the file and leave their out pointers null. The file's bytes
// afterwards must equal what was written, so reading never rewrites a damaged profile.
void TestFirewall::damagedProfileIsReportedAndKept()
{
    QFETCH(QByteArray, text);
    writeProfile(text);

    INetFwProfile *profile = ProfileFixture::currentProfile();
    INetFwAuthorizedApplications *apps = nullptr;
    INetFwOpenPorts *ports = nullptr;
    QCOMPARE(profile->get_AuthorizedApplications(&apps), corrupt);
    QCOMPARE(profile->get_GloballyOpenPorts(&ports), corrupt);
    QVERIFY(!apps && !ports);
    profile->Release();

    QFile file(profilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
}

void TestFirewall::damageWarningNamesTheFileAndLine()
{
    // A root whose name holds a placeholder is named as it is.
    const QString placeholderRoot = root->filePath(QStringLiteral("r%1"));
    qputenv("CORVANE_SYSTEM_ROOT", placeholderRoot.toUtf8());
    const QString path = placeholderRoot + QStringLiteral("/var/lib/corvane/firewall/profile.ini");
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[OpenPort]\nPort=4000\nColour=red\n");
    file.close();

    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("firewall profile %1 is damaged at line 3").arg(path)));
    // ignoreMessage must match the exact warning text; the failed read shows up as -1.
    QCOMPARE(ProfileFixture::appCount(), -1);
}

// With a plain file at the firewall folder's path, reading counts as an empty profile, while each
// add fails with path not found.
void TestFirewall::unwritableFolderFailsTheAdd()
{
    // A file where the folder belongs stops even root from writing there.
    QVERIFY(QDir().mkpath(root->filePath("var/lib/corvane")));
    QFile blocker(root->filePath("var/lib/corvane/firewall"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QCOMPARE(ProfileFixture::appCount(), 0);
    QCOMPARE(ProfileFixture::addApp("/opt/a", "a", true), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    QCOMPARE(ProfileFixture::addPort(4000, NET_FW_IP_PROTOCOL_TCP, "p", true),
        HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    QCOMPARE(ProfileFixture::app("/opt/a").hr, notFound);
    // The blocking file stays empty, so nothing was written into it.
    QCOMPARE(blocker.size(), 0);
}

// A disk that fills up while the profile is written: the add fails and the old profile stays
// whole, with nothing left beside it.
void TestFirewall::writeCutShortKeepsTheProfile()
{
    // Creates a profile with one entry as the baseline to compare against.
    QCOMPARE(ProfileFixture::addApp("/opt/kept", "kept", true), S_OK);
    QFile file(profilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    HRESULT added = S_OK;
    {
        // Room for the lock file, not for a profile with one entry more.
        QVERIFY(before.size() > 100);
        // The limit equals the current profile size and lasts only for this block, so the lock
        // file fits but a profile one entry longer cannot be written.
        FileSizeLimit limit(rlim_t(before.size()));
        QVERIFY(limit.isValid());
        added = ProfileFixture::addApp("/opt/lost", "lost", true);
    }
    QVERIFY(FAILED(added));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // Only profile.ini is left in the folder: no lock file or partly written file remains.
    QCOMPARE(QDir(QFileInfo(profilePath()).path()).entryList(QDir::Files),
        QStringList { QStringLiteral("profile.ini") });
    // The entry whose add failed cannot be read back either.
    QCOMPARE(ProfileFixture::app("/opt/lost").hr, notFound);
}

QTEST_GUILESS_MAIN(TestFirewall)
#include "tst_firewall.moc"
