// A user whom the service refuses is told why: the status label keeps its texts and carries the
// service's reason as its tooltip, and one box per run names the administrators' group and the
// command that adds the user. Once inside this process against a server of its own that refuses
// every connection, and once as nobody: the real corvane-desk run through setpriv against the
// real corvane-agent, whose administrators' group is a name no machine has.

#include "clientfixtures.h"
#include "deskfixture.h"

#include "mainwindow.h"
#include "otheruser.h"
#include "serviceport.h"
#include "servicerefusalnotice.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

QList<QMessageBox *> refusalBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("serviceRefusalBox") && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class TestRefusedUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void groupIsTakenFromTheReason_data();
    void groupIsTakenFromTheReason();
    void refusalShowsItsReasonAndOneBoxPerRun();
    void nobodyIsToldToJoinTheGroup();

private:
    AgentFixture agent;
    QString adminGroup;
};

void TestRefusedUser::initTestCase()
{
    qputenv("XDG_SESSION_ID", "57");
    initClientSingletons();
    adminGroup = QStringLiteral("corvane-test-%1").arg(QCoreApplication::applicationPid());
    // The service takes the group name from the environment it is started from.
    qputenv("CORVANE_ADMIN_GROUP", adminGroup.toUtf8());
    QString error;
    QVERIFY2(agent.start(&error), qPrintable(error));
}

void TestRefusedUser::groupIsTakenFromTheReason_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("group");
    QTest::newRow("named") << "uid 65534 is not root and not in group corvane-x"
                           << "corvane-x";
    QTest::newRow("none named") << "go away"
                                << "corvane";
    QTest::newRow("empty") << ""
                           << "corvane";
}

void TestRefusedUser::groupIsTakenFromTheReason()
{
    QFETCH(QString, reason);
    QFETCH(QString, group);
    QCOMPARE(ServiceRefusalNotice::groupIn(reason), group);
    QVERIFY(ServiceRefusalNotice::boxText(reason).contains(
        QStringLiteral("sudo usermod -aG %1 %2").arg(group, ServiceRefusalNotice::currentUserName())));
}

void TestRefusedUser::refusalShowsItsReasonAndOneBoxPerRun()
{
    const QString reason = QStringLiteral("uid 4321 is not root and not in group corvane");
    QWebSocketServer server(QStringLiteral("refusing"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int refused = 0;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        // As the service does: closed at the client's first request.
        QWebSocket *socket = server.nextPendingConnection();
        connect(socket, &QWebSocket::textMessageReceived, socket, [&, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            ++refused;
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
        });
    });
    const QByteArray agentRoot = qgetenv("CORVANE_SYSTEM_ROOT");
    QTemporaryDir frameRoot;
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(frameRoot.path()));
    writeServicePort(server.serverPort());
    {
        MainWindow window(nullptr, QStringLiteral("refused-desk"));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(refusalBoxes().size() == 1, kWaitMs);
        QMessageBox *box = refusalBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("无法使用备份服务"));
        QVERIFY(box->text().contains(reason));
        QVERIFY(box->text().contains(QStringLiteral("用户组 corvane")));
        QVERIFY(box->text().contains(QStringLiteral("sudo usermod -aG corvane %1")
                                         .arg(ServiceRefusalNotice::currentUserName())));
        QVERIFY(!box->isModal());
        // The status keeps its own text; the reason is its tooltip.
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("异常"));
        QVERIFY(window.statusLabel()->toolTip().contains(reason));
        QVERIFY(window.statusLabel()->toolTip().contains(QStringLiteral("sudo usermod -aG corvane")));
        saveScreenshot(box, QStringLiteral("refusal-box"));

        // The client keeps trying; the box is not shown again in this run, even once closed.
        const int before = refused;
        QTRY_VERIFY_WITH_TIMEOUT(refused >= before + 5, kWaitMs);
        QCOMPARE(refusalBoxes().size(), 1);
        box->accept();
        const int closedAt = refused;
        QTRY_VERIFY_WITH_TIMEOUT(refused >= closedAt + 5, kWaitMs);
        QCOMPARE(refusalBoxes().size(), 0);
    }
    qputenv("CORVANE_SYSTEM_ROOT", agentRoot);
}

// corvane-desk as nobody, as a user outside the group would start it from the desktop.
void TestRefusedUser::nobodyIsToldToJoinTheGroup()
{
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    // nobody must reach the program and the stored port; the rest of the root stays the
    // service's own.
    DeskFolder folder;
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(::chmod(QFile::encodeName(agent.rootPath()).constData(), 0755) == 0);
    QTemporaryDir home;
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid, nobody->pw_gid)
        == 0);

    QProcess desk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        env.insert(QString::fromLatin1(name), home.path());
    env.insert(QStringLiteral("CORVANE_SYSTEM_ROOT"), agent.rootPath());
    env.insert(QStringLiteral("DISPLAY"), GuiTestGround::instance()->displayName());
    desk.setProcessEnvironment(env);
    desk.setWorkingDirectory(QStringLiteral("/"));
    desk.setProcessChannelMode(QProcess::MergedChannels);
    desk.start(QStringLiteral("/usr/bin/setpriv"),
        { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), folder.program() });
    QVERIFY(desk.waitForStarted(kWaitMs));
    const qulonglong box = findWindow(desk.processId(), QStringLiteral("无法使用备份服务"), kWaitMs);
    saveScreen(QStringLiteral("refused-nobody"));
    const QByteArray output = desk.readAll();
    desk.kill();
    desk.waitForFinished(kWaitMs);
    QVERIFY2(box != 0, output.constData());
    QVERIFY2(agent.serviceLog().contains(
                 QStringLiteral("refused for uid %1: not root and not in group %2")
                     .arg(nobody->pw_uid)
                     .arg(adminGroup)),
        qPrintable(agent.serviceLog().right(2000)));
}

CORVANE_GUI_TEST_MAIN(TestRefusedUser)
#include "tst_refuseduser.moc"
