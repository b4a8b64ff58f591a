// corvane-desk's WebSocket client against the real corvane-agent, installed and started as a
// service in a temporary root: the first requests of every connection (read by a recording
// proxy in between), the request texts, the send gate, reconnection when the service stops
// and starts again, a new port taken through setUrl, a GUI thread that keeps running
// while no service listens, a stranger's server on the service port (run as nobody), and the
// bound on frames from the service.

#include "clientfixtures.h"
#include "cpageparam.h"
#include "framecode.h"
#include "jsonkeys.h"
#include "otheruser.h"
#include "recordingproxy.h"
#include "serviceport.h"
#include "websocketclient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// The upper bound for every wait in this file: 30 seconds.
constexpr int kWaitMs = 30000;
// The op-codes the client sends on each opening of a connection, in this order. Tests compare
// proxy recordings with this list and count exactly one answer for each entry.
const QList<OperateCode> kFirstRequests { OperateCode::ScheduleList, OperateCode::DatabaseList,
    OperateCode::MsSqlSettingGet, OperateCode::FtpSettingGet, OperateCode::Reserved141 };

QString urlFor(int port)
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port);
}

// Builds the exact text the client is expected to send: an object with the op-code under
// keyOperate() and the params under keyRequest(), in indented form. Comparisons are of whole
// texts, whitespace included.
QString envelope(OperateCode code, const QJsonObject &params)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject { { keyOperate(), int(code) }, { keyRequest(), params } })
                                 .toJson(QJsonDocument::Indented));
}

} // namespace

class TestWebSocketClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void firstConnectionSendsTheFiveRequestsInOrder();
    void requestTexts_data();
    void requestTexts();
    void setUrlWhileConnectedWaitsForTheNextOpening();
    void serviceRestartsAndMovesPortEachFrameHandedOnOnce();
    void guiThreadKeepsRunningWhileNoServiceListens();
    void strangerOnTheServicePortGetsNoRequest();
    void framesBeyondTheLimitCloseTheConnection_data();
    void framesBeyondTheLimitCloseTheConnection();
    void largestRealAnswerFitsTheLimit();

private:
    // The service started once in initTestCase. Tests that stop it also start it again, so later
    // tests find it running.
    AgentFixture agent;
};

// Starts the service and stores its settings. On failure, error carries the reason into the test
// message.
void TestWebSocketClient::initTestCase()
{
    QString error;
    QVERIFY2(agent.start(&error), qPrintable(error));
    QVERIFY2(agent.storeSettings(&error), qPrintable(error));
}

void TestWebSocketClient::firstConnectionSendsTheFiveRequestsInOrder()
{
    RecordingProxy proxy(agent.port());
    QVERIFY(proxy.listen());
    WebSocketClient client(proxy.url());
    QSignalSpy connected(&client, &WebSocketClient::signal_statusWebsocketConnect);
    QSignalSpy frames(&client, &WebSocketClient::signal_textMessageReceived);

    // Still connecting: dropped, and not sent later either.
    QCOMPARE(client.socketState(), QAbstractSocket::ConnectingState);
    // A request made before the connection opens returns false and is neither sent nor queued.
    QVERIFY(!client.onPostItemStart(QStringLiteral("dropped-while-connecting")));
    // reconnect returns true while the client is not connected and false once it is, as the check
    // after the answers shows.
    QVERIFY(client.reconnect());

    // Five frames, one for each opening request, mean the whole exchange is done.
    QVERIFY(QTest::qWaitFor([&] { return frames.count() >= 5; }, kWaitMs));
    QCOMPARE(connected.count(), 1);
    QCOMPARE(proxy.requestCodes(), kFirstRequests);
    // The first request carries empty params, so its text must match the envelope of ScheduleList
    // with {}.
    QCOMPARE(proxy.requests.first(), envelope(OperateCode::ScheduleList, {}));
    QVERIFY(!client.reconnect());

    // Every frame is handed on unread, the service's error envelope for op 141 included.
    QStringList texts;
    for (const QList<QVariant> &args : frames)
        texts << args.at(0).toString();
    QList<OperateCode> answered;
    for (const QString &text : texts)
        answered << frameCode(text);
    // Answers may come back in a different order from the requests, so they are sorted first. The
    // expected list is therefore in ascending op-code order, not in the order of kFirstRequests.
    std::sort(answered.begin(), answered.end());
    QCOMPARE(answered,
        QList<OperateCode>({ OperateCode::ScheduleList, OperateCode::MsSqlSettingGet,
            OperateCode::FtpSettingGet, OperateCode::DatabaseList, OperateCode::Reserved141 }));
    // The sorted comparison above already showed that one Reserved141 frame is among the texts, so
    // find_if cannot return end here.
    const QString error = *std::find_if(texts.begin(), texts.end(), [](const QString &t) { return frameCode(t) == OperateCode::Reserved141; });
    // The service's error envelope for this op-code carries an "e" key.
    QVERIFY2(QJsonDocument::fromJson(error.toUtf8()).object().contains("e"), qPrintable(error));
}

// Each row pairs an op-code with the params its request method must produce. Ids with a space,
// Chinese characters and a quote exercise escaping, and an empty id array must still be sent.
void TestWebSocketClient::requestTexts_data()
{
    QTest::addColumn<OperateCode>("code");
    QTest::addColumn<QJsonObject>("params");
    // One page serves both page rows. Its toJson output is the expected params, and
    // CPageParam(params) rebuilds it for the call.
    CPageParam page;
    page.pageSize = 20;
    page.pageNo = 2;
    QTest::newRow("remove abc") << OperateCode::ScheduleRemove << QJsonObject { { "uniqueId", "abc" } };
    QTest::newRow("start") << OperateCode::ScheduleStart << QJsonObject { { "uniqueId", "a b" } };
    QTest::newRow("stop") << OperateCode::ScheduleStop << QJsonObject { { "uniqueId", "中文" } };
    QTest::newRow("execute") << OperateCode::ScheduleExecute << QJsonObject { { "uniqueId", "x\"y" } };
    QTest::newRow("delete logs 5 and 7") << OperateCode::LogDelete << QJsonObject { { "id", QJsonArray { 5, 7 } } };
    QTest::newRow("delete no views") << OperateCode::RecordViewDelete << QJsonObject { { "id", QJsonArray {} } };
    QTest::newRow("log page") << OperateCode::LogPage << page.toJson();
    QTest::newRow("record page") << OperateCode::RecordViewPage << page.toJson();
    QTest::newRow("schedule list") << OperateCode::ScheduleList << QJsonObject {};
    QTest::newRow("database list") << OperateCode::DatabaseList << QJsonObject {};
}

void TestWebSocketClient::requestTexts()
{
    QFETCH(OperateCode, code);
    QFETCH(QJsonObject, params);
    RecordingProxy proxy(agent.port());
    QVERIFY(proxy.listen());
    WebSocketClient client(proxy.url());
    // Waits for the five opening requests, so the request under test is recorded at index 5.
    QVERIFY(QTest::qWaitFor([&] { return proxy.requests.size() >= 5; }, kWaitMs));

    // Rows without a uniqueId give an empty string, and rows without an id give an empty list.
    // Only the branch chosen for the code uses either.
    const QString id = params.value("uniqueId").toString();
    QVector<qlonglong> ids;
    for (const QJsonValue &v : params.value("id").toArray())
        ids << qlonglong(v.toDouble());
    bool sent = false;
    switch (code) {
    case OperateCode::ScheduleList: sent = client.onPostFetchScheduleList(); break;
    case OperateCode::ScheduleRemove: sent = client.onPostItemRemove(id); break;
    case OperateCode::ScheduleStart: sent = client.onPostItemStart(id); break;
    case OperateCode::ScheduleStop: sent = client.onPostItemStop(id); break;
    case OperateCode::DatabaseList: sent = client.onPostFetchDatabaseList(); break;
    case OperateCode::LogPage: sent = client.onPostFetchBackupLog(CPageParam(params)); break;
    case OperateCode::RecordViewPage: sent = client.onPostFetchBackupRecordView(CPageParam(params)); break;
    case OperateCode::ScheduleExecute: sent = client.onPostExecute(id); break;
    case OperateCode::LogDelete: sent = client.onPostDeleteLogs(ids); break;
    case OperateCode::RecordViewDelete: sent = client.onPostDeleteViews(ids); break;
    // QFAIL returns from the test, so an op-code without a branch never reaches the send check.
    default: QFAIL("no request method for this op-code in the table");
    }
    QVERIFY(sent);
    QVERIFY(QTest::qWaitFor([&] { return proxy.requests.size() >= 6; }, kWaitMs));
    // The sixth recorded text must equal the envelope exactly.
    QCOMPARE(proxy.requests.at(5), envelope(code, params));
}

// setUrl while connected only changes the stored URL. The open connection through the proxy is
// kept and stays usable.
void TestWebSocketClient::setUrlWhileConnectedWaitsForTheNextOpening()
{
    RecordingProxy proxy(agent.port());
    QVERIFY(proxy.listen());
    WebSocketClient client(proxy.url());
    QSignalSpy connected(&client, &WebSocketClient::signal_statusWebsocketConnect);
    QVERIFY(QTest::qWaitFor([&] { return connected.count() == 1; }, kWaitMs));

    // The new URL points straight at the service, bypassing the proxy.
    client.setUrl(urlFor(agent.port()));
    QCOMPARE(client.url(), urlFor(agent.port()));
    QCOMPARE(client.socketState(), QAbstractSocket::ConnectedState);
    QVERIFY(client.onPostFetchFtpSetting());
    // The FTP request still reaches the proxy as its sixth request, and no second connection
    // signal follows.
    QVERIFY(QTest::qWaitFor([&] { return proxy.requests.size() == 6; }, kWaitMs));
    QCOMPARE(connected.count(), 1);
}

void TestWebSocketClient::serviceRestartsAndMovesPortEachFrameHandedOnOnce()
{
    // Connects directly to the service, with no proxy, so stopping the service drops the
    // connection.
    WebSocketClient client(urlFor(agent.port()));
    QSignalSpy connected(&client, &WebSocketClient::signal_statusWebsocketConnect);
    QSignalSpy disconnected(&client, &WebSocketClient::signal_statusWebsocketDisconnect);
    QStringList frames;
    connect(&client, &WebSocketClient::signal_textMessageReceived, this,
        [&](const QString &text) { frames << text; });
    // The main window's part: on every disconnection it re-reads the port the service stored.
    connect(&client, &WebSocketClient::signal_statusWebsocketDisconnect, this, [&client] {
        const qint32 port = readServicePort();
        // A stored port of 0 is ignored, and setUrl is called only when the port differs from the
        // current URL's.
        if (port != 0 && urlFor(port) != client.url())
            client.setUrl(urlFor(port));
    });

    // Each connection's own five answers arrive once each; a broadcast of the service may
    // come in between and is no answer of ours.
    auto oneAnswerEach = [&](int connection) {
        auto answers = [&] {
            QList<OperateCode> codes;
            for (const QString &frame : frames) {
                if (kFirstRequests.contains(frameCode(frame)))
                    codes << frameCode(frame);
            }
            std::sort(codes.begin(), codes.end());
            return codes;
        };
        // Waits until the connection count is exactly this connection's number and at least five
        // first-request answers have arrived.
        if (!QTest::qWaitFor([&] { return connected.count() == connection && answers().size() >= 5; }, kWaitMs))
            return false;
        // Time for a doubled frame to show up.
        QTest::qWait(500);
        const QList<OperateCode> codes = answers();
        // Exactly one answer per opening request in ascending op-code order. A repeated frame
        // makes the list longer and fails the comparison.
        if (codes != QList<OperateCode>({ OperateCode::ScheduleList, OperateCode::MsSqlSettingGet,
                OperateCode::FtpSettingGet, OperateCode::DatabaseList, OperateCode::Reserved141 })) {
            for (const QString &frame : frames)
                qWarning("connection %d: %s", connection, qPrintable(frame.simplified().left(120)));
            return false;
        }
        // Cleared so that the next connection's answers are counted from zero.
        frames.clear();
        return true;
    };
    QVERIFY(oneAnswerEach(1));

    for (int restart = 1; restart <= 3; ++restart) {
        // Counts disconnections from before the stop, so only those that follow it are awaited.
        const int before = disconnected.count();
        QVERIFY(agent.stopService());
        QVERIFY(QTest::qWaitFor([&] { return disconnected.count() > before; }, kWaitMs));
        // While the service is away the client keeps trying: each failed opening is
        // another disconnection.
        QVERIFY(QTest::qWaitFor([&] { return disconnected.count() >= before + 3; }, kWaitMs));
        // No new connection may appear while the service is down, so the count still equals the
        // number of restarts so far.
        QCOMPARE(connected.count(), restart);
        if (restart == 3) {
            // On the third restart the stored port is moved to a free one before starting, so the
            // client can reach the service only through the disconnection handler's setUrl.
            const int moved = AgentFixture::freePort();
            QVERIFY(moved != 0 && moved != agent.port());
            agent.setStoredPort(moved);
        }
        QString error;
        QVERIFY2(agent.startService(&error), qPrintable(error));
        QVERIFY(oneAnswerEach(restart + 1));
    }
    // After the move, the client's URL carries the service's new port and the connection is open.
    QCOMPARE(client.url(), urlFor(agent.port()));
    QCOMPARE(client.socketState(), QAbstractSocket::ConnectedState);
}

void TestWebSocketClient::guiThreadKeepsRunningWhileNoServiceListens()
{
    // A free port on which nothing listens, so each attempt to open fails.
    const int port = AgentFixture::freePort();
    QVERIFY(port != 0);
    WebSocketClient client(urlFor(port));
    QSignalSpy disconnected(&client, &WebSocketClient::signal_statusWebsocketDisconnect);

    // Post an event now and then and see how long the event loop takes to deliver it.
    QObject receiver;
    QVector<qint64> latencies;
    QElapsedTimer clock;
    clock.start();
    // Each run records the delay in milliseconds between posting and delivery, then posts again
    // after a random pause of 1 to 29 ms, until 5 seconds have passed.
    std::function<void()> post = [&] {
        const qint64 posted = clock.nsecsElapsed();
        QMetaObject::invokeMethod(&receiver, [&, posted] {
            // Nanoseconds divided by 1,000,000 give whole milliseconds, rounded down.
            latencies << (clock.nsecsElapsed() - posted) / 1000000;
            if (clock.elapsed() < 5000)
                QTimer::singleShot(QRandomGenerator::global()->bounded(1, 30), &receiver, post);
        }, Qt::QueuedConnection);
    };
    post();
    // A plain event loop: QTest::qWaitFor would add pauses of its own between its rounds.
    QEventLoop loop;
    // Runs 200 ms past the five-second posting window, so the last posted event can still be
    // delivered.
    QTimer::singleShot(5200, &loop, &QEventLoop::quit);
    loop.exec();

    std::sort(latencies.begin(), latencies.end());
    QVERIFY(latencies.size() > 50);
    // The 95th percentile of the sorted delays: with 200 samples it is the value at index 190.
    const qint64 p95 = latencies.at(latencies.size() * 95 / 100);
    qInfo("%d events, median %lld ms, 95th percentile %lld ms, worst %lld ms; %d reopenings",
        latencies.size(), latencies.at(latencies.size() / 2), p95, latencies.last(),
        disconnected.count());
    // The GUI thread must deliver 95 percent of the events within 50 ms while connection attempts
    // keep failing.
    QVERIFY2(p95 < 50, qPrintable(QString::number(p95)));
    // The client kept trying, with its pause between tries.
    QVERIFY(disconnected.count() >= 10);
    // About five seconds must see between 10 and 60 disconnections.
    QVERIFY2(disconnected.count() <= 60, qPrintable(QString::number(disconnected.count())));
}

// While the service is away any user may listen on its port. The client must neither send it
// a request nor take its frames, and must find the service again on the port it moves to.
void TestWebSocketClient::strangerOnTheServicePortGetsNoRequest()
{
    // Skips the test when this process cannot run commands as another user.
    if (!canRunAsOtherUsers())
        QSKIP("switching to other users needs root and setpriv");
    const int stored = agent.port();
    QVERIFY(agent.stopService());

    // The script is passed to python3 through -c, followed by the stored port and the argument
    // "12", and run as the user nobody.
    QFile script(QStringLiteral(FAKE_SERVICE_SCRIPT));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QProcess stranger;
    stranger.start(QStringLiteral("/usr/bin/setpriv"),
        commandAsUser(QStringLiteral("nobody"), QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), QString::fromUtf8(script.readAll()), QString::number(stored),
                QStringLiteral("12") }));
    QVERIFY(stranger.waitForReadyRead(kWaitMs));
    // The script's first line, "listening", tells that it holds the port before the client is
    // created.
    QCOMPARE(stranger.readLine().trimmed(), QByteArray("listening"));

    WebSocketClient client(urlFor(stored));
    // The source yields the URL of the port the service stored, or an empty string when
    // readServicePort gives 0.
    client.setUrlSource([] {
        const int port = readServicePort();
        return port ? urlFor(port) : QString();
    });
    QSignalSpy connected(&client, &WebSocketClient::signal_statusWebsocketConnect);
    QSignalSpy disconnected(&client, &WebSocketClient::signal_statusWebsocketDisconnect);
    QSignalSpy frames(&client, &WebSocketClient::signal_textMessageReceived);
    // Waits for at least five disconnections, so the client has tried the stranger's port several
    // times.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 5, kWaitMs);
    // Requests made meanwhile are dropped, not sent to the stranger.
    QVERIFY(!client.onPostFetchMsSqlSetting());
    QCOMPARE(connected.count(), 0);
    QCOMPARE(frames.count(), 0);

    // The service finds its port taken and moves; the client follows within seconds.
    QString error;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY2(agent.startService(&error), qPrintable(error));
    // The port was taken, so the service must have started on a different one.
    QVERIFY(agent.port() != stored);
    QTRY_VERIFY_WITH_TIMEOUT(connected.count() == 1, kWaitMs);
    qInfo("the client reached the service on its new port %lld ms after it was started",
        sinceStart.elapsed());
    // The client must reach the service within 10 seconds of the start call.
    QVERIFY2(sinceStart.elapsed() < 10000, qPrintable(QString::number(sinceStart.elapsed())));
    QCOMPARE(client.url(), urlFor(agent.port()));
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), kWaitMs);
    // No frame from the stranger's server may be handed on; those frames contain "\"fake\"".
    for (const QList<QVariant> &frame : frames)
        QVERIFY(!frame.at(0).toString().contains(QLatin1String("\"fake\"")));

    QVERIFY(stranger.waitForFinished(kWaitMs));
    const QString tally = QString::fromUtf8(stranger.readAllStandardOutput()).trimmed();
    qInfo("stranger: %s", qPrintable(tally));
    // The stranger reports its tally as "connections N requests M". At least one connection shows
    // the client did reach it, and M must be 0.
    const QRegularExpressionMatch counts
        = QRegularExpression(QStringLiteral("^connections (\\d+) requests (\\d+)$")).match(tally);
    QVERIFY2(counts.hasMatch(), qPrintable(tally));
    QVERIFY(counts.captured(1).toInt() >= 1);
    QCOMPARE(counts.captured(2).toInt(), 0);
}

void TestWebSocketClient::framesBeyondTheLimitCloseTheConnection_data()
{
    // Each row gives a frame size in bytes and whether the client must hand that frame on.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("taken");
    QTest::newRow("just within") << WebSocketClient::maxIncomingMessageBytes << true;
    QTest::newRow("one byte more") << WebSocketClient::maxIncomingMessageBytes + 1 << false;
    // 256 << 20 is 268,435,456 bytes.
    QTest::newRow("256 MiB") << (qint64(256) << 20) << false;
}

void TestWebSocketClient::framesBeyondTheLimitCloseTheConnection()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, taken);
    // A server of this process (root's, so the client trusts it) that sends one big frame.
    QWebSocketServer server(QStringLiteral("big"), QWebSocketServer::NonSecureMode);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QWebSocketServer::newConnection, this, [&] {
        QWebSocket *peer = server.nextPendingConnection();
        // A string of single-byte characters, so the frame carries exactly the given number of
        // bytes. 256 MiB still fits in an int.
        QString text(int(bytes), QLatin1Char('x'));
        peer->sendTextMessage(text);
    });
    WebSocketClient client(urlFor(server.serverPort()));
    QSignalSpy frames(&client, &WebSocketClient::signal_textMessageReceived);
    QSignalSpy disconnected(&client, &WebSocketClient::signal_statusWebsocketDisconnect);
    if (taken) {
        // The frame within the limit arrives once and whole, at exactly the given length.
        QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, kWaitMs);
        QCOMPARE(frames.at(0).at(0).toString().size(), int(bytes));
    } else {
        // A frame over the limit closes the connection, and nothing is handed on.
        QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, kWaitMs);
        QCOMPARE(frames.count(), 0);
    }
    server.close();
}

// The largest answer of the service: a page of 500 records whose texts fill their columns with
// three-byte characters.
void TestWebSocketClient::largestRealAnswerFitsTheLimit()
{
    // The service's SQLite store inside the temporary root.
    const QString store = agent.rootPath() + QStringLiteral("/opt/corvane/storage_db1.sqlite3");
    QVERIFY(QFile::exists(store));
    // A recursive count produces the values 1 to 500, giving 500 records and one entity for each.
    // printf('%.Nc', x) repeats x N times, so every text column is filled with three-byte
    // characters. The 'iii%' filter matches the 64-character scheduleId given to each new record.
    const QString sql = QStringLiteral(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 500) "
        "insert into my_backup_record (type, name, params, dbCounter, dbSuccessed, dbFailed, "
        "scheduleId, scheduleRemark, createdTime, updatedTime) "
        "select 1, printf('%.64c', '名'), printf('%.512c', '库'), 1, 1, 0, printf('%.64c', 'i'), "
        "printf('%.128c', '注'), 1700000000 + i, 1700000000 + i from n;"
        "insert into my_backup_record_entity (pid, dbName, dbIndex, dbFileSize, dbFilePath, "
        "db7zFileSize, db7zFilePath, dbFileHashType, dbFileHashValue, dbFileHashType2, "
        "dbFileHashValue2, dbStage, uploadTries, uploadUrl, uploadStatus, uploadMessage, "
        "createdTime, updatedTime) "
        "select id, printf('%.64c', '库'), 1, 1099511627776, printf('%.512c', '径'), "
        "1099511627776, printf('%.512c', '径'), 1, printf('%.256c', 'f'), 2, "
        "printf('%.256c', 'f'), 140, 3, printf('%.512c', '址'), 1, printf('%.512c', '错'), "
        "createdTime, updatedTime from my_backup_record where scheduleId like 'iii%';");
    QProcess sqlite;
    // Runs the sqlite3 command-line tool with the database path and the SQL as arguments.
    sqlite.start(QStringLiteral("sqlite3"), { store, sql });
    QVERIFY(sqlite.waitForFinished(kWaitMs));
    QVERIFY2(sqlite.exitCode() == 0, sqlite.readAllStandardError().constData());

    WebSocketClient client(urlFor(agent.port()));
    QSignalSpy frames(&client, &WebSocketClient::signal_textMessageReceived);
    // At least four opening answers have arrived before the list is cleared. Any later frame is
    // harmless, because answer() picks the RecordViewPage frame by its code.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 4, kWaitMs);
    frames.clear();
    CPageParam page;
    page.pageNo = 1;
    // One page of 500 takes every inserted record at once.
    page.pageSize = 500;
    QVERIFY(client.onPostFetchBackupRecordView(page));
    const auto answer = [&] {
        for (const QList<QVariant> &frame : frames)
            if (frameCode(frame.at(0).toString()) == OperateCode::RecordViewPage)
                return frame.at(0).toString();
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!answer().isEmpty(), kWaitMs);
    const QByteArray text = answer().toUtf8();
    // The rows are under p.data.list. A missing level along the way yields an empty array, so the
    // count check below fails instead of crashing.
    const QJsonArray rows = QJsonDocument::fromJson(text)
                                .object()
                                .value("p")
                                .toObject()
                                .value("data")
                                .toObject()
                                .value("list")
                                .toArray();
    QCOMPARE(rows.size(), 500);
    qInfo("a page of 500 full records: %d bytes; the client takes up to %lld", text.size(),
        WebSocketClient::maxIncomingMessageBytes);
    // Even the full page must stay under the client's frame limit.
    QVERIFY(text.size() < WebSocketClient::maxIncomingMessageBytes);
}

CORVANE_GUI_TEST_MAIN(TestWebSocketClient)
#include "tst_websocketclient.moc"
