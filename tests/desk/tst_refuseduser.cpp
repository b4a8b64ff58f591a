// A user whom the service refuses is told why, in Chinese: the status label keeps its texts and
// carries a tooltip, and one box per run names the administrators' group and the command that
// adds the user; the service's English reason goes to the log only. A refusal lasts until the
// user is added to the group, so the client waits longer after each one (1 s, doubling to
// 30 s), says so in one line per refusal, and offers no repair of a service that is up; once a
// connection is served it is back to its short pause.
// Once inside this process against a server of its own that refuses connections until told
// otherwise, and once as nobody: the real corvane-desk run through setpriv against the real
// corvane-agent, whose administrators' group is a name no machine has.

#include "clientfixtures.h"
#include "deskfixture.h"
#include "framecode.h"

#include "mainwindow.h"
#include "mssqlsetting.h"
#include "otheruser.h"
#include "serviceport.h"
#include "servicerefusal.h"
#include "servicerefusalnotice.h"
#include "websocketclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;
// How long the refused desk is watched: long enough for four pauses of 1, 2, 4 and 8 s.
constexpr int kWatchMs = 15000;
const char kRefusalLine[] = "refused this user";
const char kStateLine[] = "WebSocketClient state changed";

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

// What this process writes through Qt's message handler, kept while an object lives.
class MessageLog
{
public:
    MessageLog()
    {
        current = this;
        previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    int count(const char *text, int from = 0) const
    {
        int found = 0;
        for (int i = from; i < lines.size(); ++i)
            found += lines.at(i).contains(QLatin1String(text)) ? 1 : 0;
        return found;
    }

    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (current)
            current->lines << text;
        if (current && current->previous)
            current->previous(type, context, text);
    }

    static MessageLog *current;
    QtMessageHandler previous = nullptr;
};

MessageLog *MessageLog::current = nullptr;

// A service stand-in that refuses every request while `refusing` and then answers the first
// request of each connection with an empty list. Every connection is kept from its
// newConnection on, so that closeAll() also ends one whose first frame has not come yet.
class RefusingServer : public QObject
{
public:
    RefusingServer()
        : server(QStringLiteral("refusing"), QWebSocketServer::NonSecureMode)
    {
        clock.start();
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = server.nextPendingConnection())
                take(socket);
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    // Stops listening and aborts every connection still open.
    void closeAll()
    {
        server.close();
        for (const QPointer<QWebSocket> &socket : open)
            if (socket)
                socket->abort();
    }

    bool refusing = true;
    QElapsedTimer clock;
    QVector<qint64> connectedAt;
    QVector<qint64> refusedAt;
    QPointer<QWebSocket> served;

private:
    void take(QWebSocket *socket)
    {
        connectedAt << clock.elapsed();
        open << socket;
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (refusing) {
                refusedAt << clock.elapsed();
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("uid 4321 is not root and not in group corvane"));
            } else if (served != socket) {
                served = socket;
                socket->sendTextMessage(
                    QStringLiteral("{\"o\": 100, \"p\": {\"status\": 0, \"data\": []}}"));
            }
        });
    }

    QWebSocketServer server;
    QList<QPointer<QWebSocket>> open;
};

// Processor time of a process, in milliseconds (utime + stime of /proc/<pid>/stat).
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000 / ticks;
}

} // namespace

class TestRefusedUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void groupIsTakenFromTheReason_data();
    void groupIsTakenFromTheReason();
    void refusalIsToldInChineseWithOneBoxPerRun();
    void refusedClientIsShownRefusedUntilServed();
    void refusalPausesGrowAndAServedCloseReopensAtOnce();
    void aRefusedUsersRequestsAreNotSent();
    void nobodyIsToldToJoinTheGroup();
    void refusedDeskBacksOffWithOneLinePerRefusal();

private:
    // corvane-desk as nobody, as a user outside the group would start it from the desktop.
    void startAsNobody(QProcess &desk, DeskFolder &folder, QTemporaryDir &home);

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
    QTest::newRow("named by the service") << serviceRefusalReason(65534, "corvane-x")
                                          << "corvane-x";
    QTest::newRow("another text that names a group") << "go away, not in group wheel"
                                                     << "corvane";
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

void TestRefusedUser::refusalIsToldInChineseWithOneBoxPerRun()
{
    // Written as the service writes it, with a group of its own.
    const QString group = QStringLiteral("corvane-staff");
    const QString reason = serviceRefusalReason(4321, group);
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
        MessageLog log;
        MainWindow window(nullptr, QStringLiteral("refused-desk"));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(refusalBoxes().size() == 1, kWaitMs);
        QCOMPARE(log.count(reason.toUtf8().constData()), 1);
        QMessageBox *box = refusalBoxes().first();
        QCOMPARE(box->windowTitle(), QStringLiteral("无法使用备份服务"));
        const QString user = ServiceRefusalNotice::currentUserName();
        // Said from the group the reason names; the English reason itself is the log's.
        QVERIFY2(!box->text().contains(QLatin1String("is not root")), qPrintable(box->text()));
        QVERIFY(box->text().contains(QStringLiteral("只有 root 和用户组 %1 的成员").arg(group)));
        QVERIFY(box->text().contains(QStringLiteral("sudo usermod -aG %1 %2").arg(group, user)));
        // Membership counts at the next connection: no new login.
        QVERIFY(box->text().contains(QStringLiteral("下一次连接")));
        QVERIFY(!box->text().contains(QStringLiteral("注销")));
        QVERIFY(!box->isModal());
        // The status keeps its own text; the tooltip says the same.
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("异常"));
        const QString tip = window.statusLabel()->toolTip();
        QVERIFY2(!tip.contains(QLatin1String("is not root")), qPrintable(tip));
        QVERIFY(tip.contains(QStringLiteral("用户组 %1").arg(group)));
        QVERIFY(tip.contains(QStringLiteral("sudo usermod -aG %1 %2").arg(group, user)));
        QVERIFY(!tip.contains(QStringLiteral("登录")));
        saveScreenshot(box, QStringLiteral("refusal-box"));

        // The client keeps trying; the box is not shown again in this run, even once closed.
        const int before = refused;
        QTRY_VERIFY_WITH_TIMEOUT(refused >= before + 1, kWaitMs);
        QCOMPARE(refusalBoxes().size(), 1);
        box->accept();
        const int closedAt = refused;
        QTRY_VERIFY_WITH_TIMEOUT(refused >= closedAt + 1, kWaitMs);
        QCOMPARE(refusalBoxes().size(), 0);
    }
    qputenv("CORVANE_SYSTEM_ROOT", agentRoot);
}

// The pauses between refused attempts grow, the status never claims a connection that the
// service refuses and offers no repair; a served connection brings back the short pause and
// the repair button for the next ordinary disconnection. The states are checked in one
// function, the pauses (bounds of real time) in another.
void TestRefusedUser::refusedClientIsShownRefusedUntilServed()
{
    RefusingServer server;
    QVERIFY(server.listen());
    const QByteArray agentRoot = qgetenv("CORVANE_SYSTEM_ROOT");
    QTemporaryDir frameRoot;
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(frameRoot.path()));
    writeServicePort(server.port());
    {
        MessageLog log;
        MainWindow window(nullptr, QStringLiteral("refused-backoff-desk"));
        QSignalSpy up(&window, &MainWindow::signal_statusWebsocketConnect);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(server.refusedAt.size() >= 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
        const int afterFirst = log.lines.size();
        QVERIFY(window.repairButton()->isHidden());

        QTRY_VERIFY_WITH_TIMEOUT(server.refusedAt.size() >= 3, kWaitMs);
        // Still refused: no repair offered, and the short-lived connections were never shown
        // as up (only the first one, before any refusal was known).
        QVERIFY(window.repairButton()->isHidden());
        QCOMPARE(up.count(), 1);
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("异常"));
        saveScreenshot(&window, QStringLiteral("refused-status"));
        // One line per refusal, none per state change once the refusals began.
        QTRY_COMPARE(log.count(kRefusalLine), server.refusedAt.size());
        QCOMPARE(log.count(kStateLine, afterFirst), 0);

        // The user was let in: the next attempt is served and shown as up.
        server.refusing = false;
        QTRY_VERIFY_WITH_TIMEOUT(server.served, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
        QCOMPARE(up.count(), 2);
        QVERIFY(window.statusLabel()->toolTip().isEmpty());
        server.served->close(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 3, kWaitMs);

        // An ordinary disconnection offers the repair again.
        server.closeAll();
        QTRY_COMPARE_WITH_TIMEOUT(window.statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
        QVERIFY(window.repairButton()->isVisible());
        for (QMessageBox *box : refusalBoxes())
            box->accept();
    }
    qputenv("CORVANE_SYSTEM_ROOT", agentRoot);
}

void TestRefusedUser::refusalPausesGrowAndAServedCloseReopensAtOnce()
{
    RefusingServer server;
    QVERIFY(server.listen());
    const QByteArray agentRoot = qgetenv("CORVANE_SYSTEM_ROOT");
    QTemporaryDir frameRoot;
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(frameRoot.path()));
    writeServicePort(server.port());
    {
        MainWindow window(nullptr, QStringLiteral("refused-pauses-desk"));
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(server.refusedAt.size() >= 3, kWaitMs);
        const qint64 firstPause = server.refusedAt.at(1) - server.refusedAt.at(0);
        const qint64 secondPause = server.refusedAt.at(2) - server.refusedAt.at(1);
        qInfo("pauses after the first refusals: %lld ms, %lld ms", firstPause, secondPause);
        // The server sees the requests, not the pauses: a handshake may take a little longer
        // one time than the next.
        QVERIFY2(firstPause >= 900, qPrintable(QString::number(firstPause)));
        QVERIFY2(secondPause >= 1800 && secondPause > firstPause * 3 / 2,
            qPrintable(QString::number(secondPause)));

        // Served once: the short pause is back.
        server.refusing = false;
        QTRY_VERIFY_WITH_TIMEOUT(server.served, kWaitMs);
        const int connections = server.connectedAt.size();
        const qint64 closedAt = server.clock.elapsed();
        server.served->close(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_VERIFY_WITH_TIMEOUT(server.connectedAt.size() > connections, kWaitMs);
        const qint64 reopenedAfter = server.connectedAt.at(connections) - closedAt;
        qInfo("reopened %lld ms after a served connection closed", reopenedAfter);
        QVERIFY2(reopenedAfter < 900, qPrintable(QString::number(reopenedAfter)));
        server.closeAll();
        for (QMessageBox *box : refusalBoxes())
            box->accept();
    }
    qputenv("CORVANE_SYSTEM_ROOT", agentRoot);
}

// After a refusal the client's next connection is up before the service has said whether it
// serves this user; a save made then must fail as refused, not go into a connection the
// service closes unread. The connection's own first requests go, and once answered the
// user's requests go too.
void TestRefusedUser::aRefusedUsersRequestsAreNotSent()
{
    const QString reason = serviceRefusalReason(4321, QStringLiteral("corvane"));
    QWebSocketServer server(QStringLiteral("refusing once"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QPointer<QWebSocket> held;
    QList<OperateCode> heldCodes;
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        QWebSocket *socket = server.nextPendingConnection();
        // The first connection is refused; the next is held open, unanswered.
        const bool refuse = ++connections == 1;
        if (!refuse)
            held = socket;
        connect(socket, &QWebSocket::textMessageReceived, socket, [&, socket, refuse](const QString &text) {
            if (refuse) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
                return;
            }
            heldCodes << frameCode(text);
        });
    });
    const QByteArray agentRoot = qgetenv("CORVANE_SYSTEM_ROOT");
    QTemporaryDir frameRoot;
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(frameRoot.path()));
    writeServicePort(server.serverPort());
    {
        MainWindow window(nullptr, QStringLiteral("refused-requests-desk"));
        QTRY_VERIFY_WITH_TIMEOUT(window.client()->isRefused(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(held && heldCodes.size() == 5, kWaitMs);
        QCOMPARE(window.client()->socketState(), QAbstractSocket::ConnectedState);
        QVERIFY(window.client()->isRefused());
        QVERIFY(!window.requestSaveMsSqlSetting(MsSqlSetting()));
        QTest::qWait(300);
        QCOMPARE(heldCodes, QList<OperateCode>({ OperateCode::ScheduleList, OperateCode::DatabaseList,
                                OperateCode::MsSqlSettingGet, OperateCode::FtpSettingGet,
                                OperateCode::Reserved141 }));

        // Served: the user's requests go again.
        held->sendTextMessage(replyFrameText(OperateCode::ScheduleList,
            QJsonObject { { "status", 0 }, { "errMsg", "" }, { "data", QJsonArray() } }));
        QTRY_VERIFY_WITH_TIMEOUT(!window.client()->isRefused(), kWaitMs);
        QVERIFY(window.requestSaveMsSqlSetting(MsSqlSetting()));
        QTRY_COMPARE_WITH_TIMEOUT(heldCodes.last(), OperateCode::MsSqlSettingSet, kWaitMs);
        for (QMessageBox *box : refusalBoxes())
            box->accept();
    }
    qputenv("CORVANE_SYSTEM_ROOT", agentRoot);
}

void TestRefusedUser::startAsNobody(QProcess &desk, DeskFolder &folder, QTemporaryDir &home)
{
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    // nobody must reach the program and the stored port; the rest of the root stays the
    // service's own.
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(::chmod(QFile::encodeName(agent.rootPath()).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid, nobody->pw_gid)
        == 0);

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
}

void TestRefusedUser::nobodyIsToldToJoinTheGroup()
{
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    DeskFolder folder;
    QTemporaryDir home;
    QProcess desk;
    startAsNobody(desk, folder, home);
    if (QTest::currentTestFailed())
        return;
    const qulonglong box = findWindow(desk.processId(), QStringLiteral("无法使用备份服务"), kWaitMs);
    saveScreen(QStringLiteral("refused-nobody"));
    const QByteArray output = desk.readAll();
    desk.kill();
    desk.waitForFinished(kWaitMs);
    QVERIFY2(box != 0, output.constData());
    const uid_t nobody = ::getpwnam("nobody")->pw_uid;
    QVERIFY2(agent.serviceLog().contains(
                 QStringLiteral("refused for uid %1: not root and not in group %2")
                     .arg(nobody)
                     .arg(adminGroup)),
        qPrintable(agent.serviceLog().right(2000)));
}

// Against the real service: a handful of attempts in the watched time, where the client once
// made ten a second, and one line for each.
void TestRefusedUser::refusedDeskBacksOffWithOneLinePerRefusal()
{
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    DeskFolder folder;
    QTemporaryDir home;
    QProcess desk;
    startAsNobody(desk, folder, home);
    if (QTest::currentTestFailed())
        return;
    // The box comes with the first refusal; the watch begins after its line.
    QVERIFY(findWindow(desk.processId(), QStringLiteral("无法使用备份服务"), kWaitMs) != 0);
    QByteArray output;
    QVERIFY(QTest::qWaitFor([&] {
        output += desk.readAll();
        return output.contains(kRefusalLine) && output.indexOf('\n', output.indexOf(kRefusalLine)) > 0;
    }, kWaitMs));
    const qint64 cpuBefore = cpuMs(desk.processId());
    const int linesBefore = output.left(output.indexOf('\n', output.indexOf(kRefusalLine)) + 1).count('\n');
    QTest::qWait(kWatchMs);
    output += desk.readAll();
    const qint64 cpu = cpuMs(desk.processId()) - cpuBefore;
    saveScreen(QStringLiteral("refused-nobody-later"));
    desk.kill();
    desk.waitForFinished(kWaitMs);

    const QList<QByteArray> watched = output.split('\n').mid(linesBefore);
    int refusals = 0;
    int states = 0;
    for (const QByteArray &line : watched) {
        refusals += line.contains(kRefusalLine) ? 1 : 0;
        states += line.contains(kStateLine) ? 1 : 0;
    }
    qInfo("in %d ms: %d refusals, %d lines in all, %d state-change lines, %lld ms of processor "
          "time",
        kWatchMs, refusals, int(watched.size()), states, cpu);
    QVERIFY2(refusals >= 2 && refusals <= 6, output.right(3000).constData());
    QCOMPARE(states, 0);
    QVERIFY2(watched.size() <= refusals + 4, output.right(3000).constData());
}

CORVANE_GUI_TEST_MAIN(TestRefusedUser)
#include "tst_refuseduser.moc"
