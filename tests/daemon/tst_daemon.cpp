// The local WebSocket API end to end: real QWebSocket clients against a daemon on a free
// loopback port in this process, with the real engine and record store beside the program
// (the test runs from a temporary copy of itself).

#include "administratorgate.h"
#include "configcipher.h"
#include "daemonclient.h"
#include "filesizelimit.h"
#include "framecode.h"
#include "freeport.h"
#include "jsonkeys.h"
#include "procstatus.h"
#include "requestscheduler.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "websocketdaemon.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <sys/resource.h>
#include <thread>

namespace {

// The process-wide engine singleton: tests read and change schedules and settings through it
// directly, beside what goes through the daemon.
ScheduleManager *engine()
{
    return ScheduleManager::instance();
}

// A complete, valid schedule with the given name; the failure rows change one field of it (empty
// name, unparsable cron, unknown uniqueId) to make each failing variant.
QJsonObject scheduleJson(const QString &name)
{
    return QJsonObject { { "type", 1 }, { "name", name }, { "params", "db1,db2" },
        { "cronExpress", "0 30 2 * * ?" }, { "runStatus", 0 }, { "compress", 1 },
        { "remark", "nightly" }, { "hashType", "md5" } };
}

// The payload under key p; an empty object when the reply was the empty object of a time-out, so
// later field checks fail instead of crashing.
QJsonObject payloadOf(const QJsonObject &reply)
{
    return reply.value("p").toObject();
}

// The payload the daemon sends for a failed request: status 100, data the number 0, and the
// message.
QJsonObject failure(const QString &errMsg)
{
    return QJsonObject { { "status", 100 }, { "data", 0 }, { "errMsg", errMsg } };
}

// The payload of a successful request: status 0, the data, and an empty errMsg.
QJsonObject success(const QJsonValue &data)
{
    return QJsonObject { { "status", 0 }, { "data", data }, { "errMsg", "" } };
}

// Stays -1 unless selectCount writes it, so a query that yields no count never equals a real row
// count.
qint64 countRows(const QString &table)
{
    qint64 count = -1;
    ScheduleRecord::instance()->selectCount(
        QStringLiteral("select count(*) as rows from %1").arg(table), {}, count);
    return count;
}

// Adds one log line with a fixed level and timestamp, the text bound as a parameter; returns the
// new id, or 0 when execSqlWithLastId leaves it unset, which callers check with > 0.
qint64 insertLog(const QString &text)
{
    qint64 id = 0;
    QString error;
    ScheduleRecord::instance()->execSqlWithLastId(
        QStringLiteral("insert into my_backup_log (level, timestamp, text, error) "
                       "values (1, 1700000000, ?, '')"),
        { text }, error, id);
    return id;
}

// These switches turn this same binary into a child daemon process: main compares argv[1] with
// them before QtTest sees the arguments.
const char *const noThreadRoomSwitch = "--serve-without-thread-room";
const char *const fewDescriptorsSwitch = "--serve-with-few-descriptors";

} // namespace

// QtTest runs the slots in declaration order against the one daemon from initTestCase, and engine
// state carries over between them: settingsBeforeTheyAreSetFail must come before
// settingsChangesReachEveryClient, and the tests expecting an empty schedule table rely on earlier
// ones removing what they added.
class TestDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void repliesAreIndentedJsonInOneFrame();
    void invalidRequestsGetNoReplyAndKeepTheConnection_data();
    void invalidRequestsGetNoReplyAndKeepTheConnection();
    void opCodesWithoutHandlerAnswerBadRequestToTheSenderOnly_data();
    void opCodesWithoutHandlerAnswerBadRequestToTheSenderOnly();
    void binaryFramesAreEchoed();
    void handshakeWithAnOriginIsRefused();
    void busyPortLeavesTheDaemonNotListening();

    void settingsBeforeTheyAreSetFail();
    void scheduleChangesReachEveryClient();
    void aBurstOfStartsIsSavedBeforeItsAnswersInOrder();
    void aBurstWhoseSaveFailsIsUndoneAndAnsweredAsFailed();
    void scheduleFailuresGoToTheSenderOnly_data();
    void scheduleFailuresGoToTheSenderOnly();
    void settingsChangesReachEveryClient();
    void settingsFailuresGoToTheSenderOnly_data();
    void settingsFailuresGoToTheSenderOnly();
    void dueScheduleIsBroadcastAsAnUpdate();

    void logAndRecordPages();
    void pageFailures_data();
    void pageFailures();
    void deletesByIdList_data();
    void deletesByIdList();
    void recordViewDeleteTakesTheRowsGiven();
    void executeNowAnswersOkForAnyId();
    void databaseListWithoutAServerFails();

    void disconnectDuringADetachedRequestDropsTheReply();
    void daemonDestroyedWhileARequestRuns();
#ifndef CORVANE_ADDRESS_SANITIZER
    // An address-space limit does not go with the address sanitizer's shadow memory, and its
    // quarantine holds freed memory back: these two run in the plain build only.
    void refusedRequestThreadFailsOnlyThatRequest();
#endif
    void scheduleListFollowsEveryChangeOfTheTable();
    void slowSqlServerStarvesNoOtherRequest();
    void requestsOfAGoneClientStillRun();
    void waitingWorkIsBoundedByBytesPerClient();
    void messageAboveTheLimitClosesOnlyItsConnection();
#ifndef CORVANE_ADDRESS_SANITIZER
    void repeatedKeysLeakNoMemory();
#endif
    void newClientsAreRefusedBeforeDescriptorsRunOut();

private:
    // Three connected clients; the first one sends.
    bool openClients(int count = 3);
    // SQL Server settings naming a port where a server accepts and never answers.
    bool useSilentServer(QTcpServer &silent);

    // Temporary folder exported as CORVANE_SYSTEM_ROOT before the engine is first reached.
    QTemporaryDir systemRoot;
    // Parent of the local backup path in the SQL Server settings.
    QTemporaryDir backups;
    // Holds the odbcinst.ini that ODBCSYSINI points to.
    QTemporaryDir odbcFolder;
    // Destroyed in cleanupTestCase only after the clients are gone and no detached request runs.
    std::unique_ptr<WebSocketDaemon> daemon;
    // Replaced by every openClients call; dropping a client closes its socket.
    std::vector<std::unique_ptr<DaemonClient>> clients;
};

void TestDaemon::initTestCase()
{
    QVERIFY(systemRoot.isValid());
    // Set before engine() is first called below, so the engine starts against the temporary
    // folder.
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    // The FreeTDS driver under the name the engine's connection strings use, for this test only.
    QFile ini(odbcFolder.filePath("odbcinst.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[SQL Server]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n");
    ini.close();
    // ODBCSYSINI makes the ODBC driver manager read odbcinst.ini from this folder instead of the
    // system one.
    qputenv("ODBCSYSINI", QFile::encodeName(odbcFolder.path()));
    QVERIFY(engine());
    // Every later test connects to this daemon through listenPort(); isListening confirms the
    // bind.
    daemon = std::make_unique<WebSocketDaemon>(freePort());
    QVERIFY(daemon->isListening());
}

void TestDaemon::cleanupTestCase()
{
    // Clients go first; the daemon is destroyed only once its running-request count reaches zero,
    // waiting up to ten seconds.
    clients.clear();
    QVERIFY(QTest::qWaitFor([this] { return daemon->runningRequestCount() == 0; }, 10000));
    daemon.reset();
}

bool TestDaemon::openClients(int count)
{
    // Fresh clients each time, so every test counts texts from zero; on a failed handshake it
    // returns false at once, leaving the earlier clients open.
    clients.clear();
    QTest::qWait(20); // lets the daemon see the old sockets go
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<DaemonClient>());
        if (!clients.back()->open(quint16(daemon->listenPort())))
            return false;
    }
    return true;
}

void TestDaemon::repliesAreIndentedJsonInOneFrame()
{
    QVERIFY(openClients(1));
    DaemonClient &client = *clients[0];
    // The expected reply below has an empty data array, so this test needs the schedule table
    // empty when it runs.
    client.send(OperateCode::ScheduleList, QJsonObject());
    QVERIFY(client.waitForTexts(1));
    const QString text = client.texts.first();
    const QJsonObject expected = replyFrame(OperateCode::ScheduleList, success(QJsonArray()));
    // The whole frame must equal the indented serialization of replyFrame, so both key order and
    // indentation are fixed.
    QCOMPARE(text, QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));
    // The four- and eight-space indents show the reply was sent indented, not compact.
    QVERIFY(text.contains("\n    \"p\": {\n        \"data\": [\n"));
}

void TestDaemon::invalidRequestsGetNoReplyAndKeepTheConnection_data()
{
    QTest::addColumn<QString>("text");
    // Starts a ScheduleList request and appends rest: with ", \"r\": " the text stops mid-value,
    // with "}" the r key is missing.
    const auto list = [](const char *rest) {
        return QStringLiteral("{\"o\": %1%2").arg(int(OperateCode::ScheduleList)).arg(rest);
    };
    QTest::newRow("broken JSON") << list(", \"r\": ");
    QTest::newRow("empty text") << "";
    QTest::newRow("array at top level") << "[100, {}]";
    QTest::newRow("unknown op-code") << "{\"o\": 999, \"r\": {}}";
    QTest::newRow("no r") << list("}");
    QTest::newRow("op-code as text")
        << QStringLiteral("{\"o\": \"%1\", \"r\": {}}").arg(int(OperateCode::ScheduleList));
    QTest::newRow("empty object where one is needed")
        << QStringLiteral("{\"o\": %1, \"r\": {}}").arg(int(OperateCode::ScheduleAdd));
    QTest::newRow("empty array where one is needed")
        << QStringLiteral("{\"o\": %1, \"r\": []}").arg(int(OperateCode::LogPage));
    // Three UTF-8 bytes each: just below the message limit.
    QTest::newRow("garbage just below the message limit")
        << QString(int(WebSocketDaemon::maxIncomingMessageBytes / 3) - 16, QChar(0x4e71));
    // The same key twice makes the request invalid; repeatedKeysLeakNoMemory sends this very text
    // in bulk.
    QTest::newRow("a key given twice")
        << QStringLiteral("{\"o\": %1, \"r\": [1], \"r\": {}}").arg(int(OperateCode::MsSqlSettingGet));
}

void TestDaemon::invalidRequestsGetNoReplyAndKeepTheConnection()
{
    QFETCH(QString, text);
    QVERIFY(openClients(1));
    DaemonClient &client = *clients[0];
    // The invalid text must get no answer, so the list request below has to produce the first and
    // only frame.
    client.send(text);
    // Requests on the main thread are answered in order: the next frame is the list's reply.
    const QJsonObject next = client.request(OperateCode::ScheduleList, QJsonObject());
    QCOMPARE(frameCode(next), OperateCode::ScheduleList);
    QCOMPARE(client.texts.size(), 1);
    // The connection stays open after the invalid text.
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestDaemon::opCodesWithoutHandlerAnswerBadRequestToTheSenderOnly_data()
{
    QTest::addColumn<OperateCode>("code");
    QTest::addColumn<QJsonValue>("params");
    // The row names say where each op-code would be taken up; all four must get the same
    // bad-request frame.
    QTest::newRow("110 on the main thread") << OperateCode::Reserved110 << QJsonValue(0);
    QTest::newRow("140 on a request thread") << OperateCode::Reserved140 << QJsonValue(QJsonObject());
    QTest::newRow("141, sent by the client on connecting")
        << OperateCode::Reserved141 << QJsonValue(QJsonObject());
    QTest::newRow("142 with an argument") << OperateCode::Reserved142 << QJsonValue(1);
}

void TestDaemon::opCodesWithoutHandlerAnswerBadRequestToTheSenderOnly()
{
    QFETCH(OperateCode, code);
    QFETCH(QJsonValue, params);
    QVERIFY(openClients(2));
    const QJsonObject answer = clients[0]->request(code, params);
    // A bad-request frame holds only the op-code and an error key, with no p payload.
    QCOMPARE(answer, (QJsonObject { { keyOperate(), int(code) }, { keyError(), "bad request..." } }));
    // The second client's only frame is its own list reply, so the bad request went to the sender
    // alone.
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, QJsonObject())), OperateCode::ScheduleList);
    QCOMPARE(clients[1]->texts.size(), 1);
}

void TestDaemon::binaryFramesAreEchoed()
{
    QVERIFY(openClients(2));
    clients[0]->socket.sendBinaryMessage("abc");
    // The echo must come back unchanged and as binary only, with no text frame.
    QVERIFY(QTest::qWaitFor([this] { return !clients[0]->binaries.isEmpty(); }, 10000));
    QCOMPARE(clients[0]->binaries, QList<QByteArray> { "abc" });
    QVERIFY(clients[0]->texts.isEmpty());
    // The other client gets no copy of the echo.
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, QJsonObject())), OperateCode::ScheduleList);
    QVERIFY(clients[1]->binaries.isEmpty());
}

void TestDaemon::handshakeWithAnOriginIsRefused()
{
    // What a page in a browser would do.
    DaemonClient browser(QStringLiteral("https://example.com"));
    QVERIFY(!browser.open(quint16(daemon->listenPort())));
    // refused comes from the socket's error signal, so the failure was a rejection, not only the
    // five-second time-out.
    QVERIFY(browser.refused);
    DaemonClient desk;
    // A client without an Origin still connects to the same daemon right after.
    QVERIFY(desk.open(quint16(daemon->listenPort())));
}

void TestDaemon::busyPortLeavesTheDaemonNotListening()
{
    // Port 0 lets the system choose; holder keeps that port bound while the second daemon tries
    // it.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    WebSocketDaemon second(holder.serverPort());
    QVERIFY(!second.isListening());
}

void TestDaemon::settingsBeforeTheyAreSetFail()
{
    QVERIFY(openClients(2));
    // Neither setting has been set yet in this run, so both reads fail with their own message.
    QCOMPARE(clients[0]->request(OperateCode::MsSqlSettingGet, QJsonObject()), replyFrame(OperateCode::MsSqlSettingGet, failure("MsSqlSetting not init")));
    QCOMPARE(clients[0]->request(OperateCode::FtpSettingGet, QJsonObject()), replyFrame(OperateCode::FtpSettingGet, failure("FtpSetting not init")));
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, QJsonObject())), OperateCode::ScheduleList);
    QCOMPARE(clients[1]->texts.size(), 1);
}

void TestDaemon::scheduleChangesReachEveryClient()
{
    QVERIFY(openClients(3));
    DaemonClient &sender = *clients[0];
    // everyoneGot(n): each client has at least n frames and its n-th frame equals the sender's
    // n-th text exactly, so every change reaches all clients, the sender included, in the same
    // order.
    auto everyoneGot = [this](int count) {
        for (const auto &client : clients) {
            if (!client->waitForTexts(count))
                return false;
            if (client->texts.at(count - 1) != clients[0]->texts.at(count - 1))
                return false;
        }
        return true;
    };

    sender.send(OperateCode::ScheduleAdd, scheduleJson("nightly"));
    QVERIFY(everyoneGot(1));
    // The sender's first frame, which everyoneGot has already waited for.
    const QJsonObject added = payloadOf(sender.takeNext());
    QCOMPARE(added.value("status").toInt(), 0);
    const QJsonObject item = added.value("data").toObject();
    const QString id = item.value("uniqueId").toString();
    QVERIFY(!id.isEmpty());
    ScheduleItem stored;
    QString message;
    QVERIFY(engine()->getSchedule(id, message, stored));
    // The broadcast item must match what the engine stored, uniqueId included.
    QCOMPARE(item, stored.toJson());

    QJsonObject changed = item;
    changed.insert("remark", "changed");
    sender.send(OperateCode::ScheduleUpdate, changed);
    QVERIFY(everyoneGot(2));
    QCOMPARE(payloadOf(sender.takeNext()).value("data").toObject().value("remark").toString(),
        QStringLiteral("changed"));

    sender.send(OperateCode::ScheduleStart, QJsonObject { { "uniqueId", id } });
    QVERIFY(everyoneGot(3));
    // Start sets runStatus to 1 and stop sets it back to 0, each broadcast as the third and fourth
    // frame.
    QCOMPARE(payloadOf(sender.takeNext()).value("data").toObject().value("runStatus").toInt(), 1);
    sender.send(OperateCode::ScheduleStop, QJsonObject { { "uniqueId", id } });
    QVERIFY(everyoneGot(4));
    QCOMPARE(payloadOf(sender.takeNext()).value("data").toObject().value("runStatus").toInt(), 0);

    // Reads go to the sender only.
    QCOMPARE(sender.request(OperateCode::ScheduleGet, QJsonObject { { "uniqueId", id } }),
        replyFrame(OperateCode::ScheduleGet, success(engine()->getScheduleList().first().toJson())));
    // ScheduleList takes r as the number 0 as well as an object; the one schedule added here is
    // the only one listed.
    const QJsonObject list = sender.request(OperateCode::ScheduleList, 0);
    QCOMPARE(payloadOf(list).value("data").toArray().size(), 1);

    sender.send(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", id } });
    // The remove is the fifth frame for the other clients: the Get and List sent meanwhile reached
    // the sender alone.
    QVERIFY(clients[1]->waitForTexts(5));
    QCOMPARE(parseObject(clients[1]->texts.at(4)), replyFrame(OperateCode::ScheduleRemove, success(id)));
    QVERIFY(!engine()->containsSchedule(id));
    // Exactly five frames at the third client, none of them the sender's reads.
    QCOMPARE(clients[2]->texts.size(), 5);
}

// A client starts forty schedules at once and asks for the list: every answer comes in the
// order of the requests, to every client, and the settings file holds the starts before the
// first answer arrives (one save for the burst, made before it is answered).
void TestDaemon::aBurstOfStartsIsSavedBeforeItsAnswersInOrder()
{
    QVERIFY(openClients(2));
    DaemonClient &sender = *clients[0];
    // Frames already at the other client before the adds; each add is broadcast to it.
    const int otherStart = clients[1]->texts.size();
    QStringList ids;
    for (int i = 0; i < 40; ++i) {
        const QJsonObject added = payloadOf(
            sender.ask(OperateCode::ScheduleAdd, scheduleJson(QStringLiteral("burst %1").arg(i))));
        ids << added.value("data").toObject().value("uniqueId").toString();
        QVERIFY(!ids.last().isEmpty());
    }
    // mark is where the start answers begin in the sender's texts.
    const int mark = sender.texts.size();
    QVERIFY(clients[1]->waitForTexts(otherStart + ids.size()));
    const int otherMark = otherStart + ids.size();
    QString storedAtFirstAnswer;
    // Connected after the adds were answered and after the client's own append slot, so it first
    // fires on the first start answer; storedAtFirstAnswer is filled at the first frame whose file
    // read succeeds and left alone after.
    connect(&sender.socket, &QWebSocket::textMessageReceived, this, [&](const QString &) {
        QString text;
        QString error;
        if (storedAtFirstAnswer.isNull()
            && ScheduleManager::readConfigFile(configFilePath(), text, error))
            decryptConfigText(text, ScheduleManager::configFileKey(), storedAtFirstAnswer);
    });
    // All forty starts and then the list are sent without waiting, so they reach the daemon as one
    // burst.
    for (const QString &id : qAsConst(ids))
        sender.send(OperateCode::ScheduleStart, QJsonObject { { "uniqueId", id } });
    sender.send(OperateCode::ScheduleList, 0);
    // Forty start answers and one list answer after mark.
    QVERIFY(sender.waitForTexts(mark + ids.size() + 1));
    // Answers come in request order: the i-th start answer names the i-th id, running.
    for (int i = 0; i < ids.size(); ++i) {
        const QJsonObject answer = parseObject(sender.texts.at(mark + i));
        QCOMPARE(frameCode(answer), OperateCode::ScheduleStart);
        const QJsonObject item = payloadOf(answer).value("data").toObject();
        QCOMPARE(item.value("uniqueId").toString(), ids.at(i));
        QCOMPARE(item.value("runStatus").toInt(), 1);
    }
    const QJsonObject list = parseObject(sender.texts.at(mark + ids.size()));
    QCOMPARE(frameCode(list), OperateCode::ScheduleList);
    // The list, asked after the starts, already shows every burst schedule running.
    for (const QJsonValue &item : payloadOf(list).value("data").toArray()) {
        if (ids.contains(item.toObject().value("uniqueId").toString()))
            QCOMPARE(item.toObject().value("runStatus").toInt(), 1);
    }
    QVERIFY(clients[1]->waitForTexts(otherMark + ids.size()));
    // The other client got the same forty start frames, text for text, in the same order.
    QCOMPARE(clients[1]->texts.mid(otherMark, ids.size()), sender.texts.mid(mark, ids.size()));

    QVERIFY(!storedAtFirstAnswer.isEmpty());
    int running = 0;
    // The decrypted file text is JSON with a ScheduleList array; every burst schedule in it is
    // already running, so the save came before the first answer went out.
    for (const QJsonValue &item : QJsonDocument::fromJson(storedAtFirstAnswer.toUtf8())
                                      .object()
                                      .value("ScheduleList")
                                      .toArray())
        running += ids.contains(item.toObject().value("uniqueId").toString())
            && item.toObject().value("runStatus").toInt() == 1;
    QCOMPARE(running, ids.size());
    // Removed through the engine, leaving the table empty for the tests that expect it.
    for (const QString &id : qAsConst(ids)) {
        QString message;
        QVERIFY(engine()->removeSchedule(id, message));
    }
}

// The file could not take the burst: every start answers the failure, none is broadcast, and
// every schedule is as it was, in the table and in the file.
void TestDaemon::aBurstWhoseSaveFailsIsUndoneAndAnsweredAsFailed()
{
    QVERIFY(openClients(2));
    DaemonClient &sender = *clients[0];
    QStringList ids;
    for (int i = 0; i < 10; ++i) {
        const QJsonObject added = payloadOf(sender.ask(
            OperateCode::ScheduleAdd, scheduleJson(QStringLiteral("failed burst %1").arg(i))));
        ids << added.value("data").toObject().value("uniqueId").toString();
        QVERIFY(!ids.last().isEmpty());
    }
    QVERIFY(clients[1]->waitForTexts(clients[1]->texts.size()));
    QFile config(configFilePath());
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray before = config.readAll();
    config.close();
    // Gives the adds' broadcasts and any save time to finish before the marks are taken.
    QTest::qWait(200);
    const int otherMark = clients[1]->texts.size();
    const int mark = sender.texts.size();
    {
        // The limit object lives only for this block, which covers sending the burst and waiting
        // for every answer; the file is read again after it ends.
        FileSizeLimit full(512);
        QVERIFY(full.isValid());
        for (const QString &id : qAsConst(ids))
            sender.send(OperateCode::ScheduleStart, QJsonObject { { "uniqueId", id } });
        sender.send(OperateCode::ScheduleList, 0);
        QVERIFY(sender.waitForTexts(mark + ids.size() + 1));
    }
    // Each start answers status 100 with the save error; the raw frame is printed when the message
    // differs.
    for (int i = 0; i < ids.size(); ++i) {
        const QJsonObject answer = parseObject(sender.texts.at(mark + i));
        QCOMPARE(frameCode(answer), OperateCode::ScheduleStart);
        QCOMPARE(payloadOf(answer).value("status").toInt(), 100);
        QVERIFY2(payloadOf(answer).value("errMsg").toString().contains(
                     QStringLiteral("保存配置文件失败")),
            qPrintable(sender.texts.at(mark + i)));
    }
    const QJsonObject list = parseObject(sender.texts.at(mark + ids.size()));
    // Only burst schedules are checked: each is back to runStatus 0 and runEntryId 0.
    for (const QJsonValue &item : payloadOf(list).value("data").toArray()) {
        if (!ids.contains(item.toObject().value("uniqueId").toString()))
            continue;
        QCOMPARE(item.toObject().value("runStatus").toInt(), 0);
        QCOMPARE(item.toObject().value("runEntryId").toInt(), 0);
    }
    // Long enough for a late broadcast to arrive; the other client must have got none.
    QTest::qWait(300);
    QCOMPARE(clients[1]->texts.size(), otherMark);
    QVERIFY(config.open(QIODevice::ReadOnly));
    // The settings file is byte for byte as before the burst.
    QCOMPARE(config.readAll(), before);
    for (const QString &id : qAsConst(ids)) {
        QString message;
        QVERIFY(engine()->removeSchedule(id, message));
    }
}

void TestDaemon::scheduleFailuresGoToTheSenderOnly_data()
{
    QTest::addColumn<OperateCode>("code");
    QTest::addColumn<QJsonValue>("params");
    QTest::addColumn<QString>("errMsg");
    // Failing variants of the valid schedule: no name, an unparsable cron expression, and an id
    // the engine does not hold; r as a string or as the number 0 covers a payload that is not an
    // object.
    QJsonObject noName = scheduleJson("");
    QJsonObject badCron = scheduleJson("x");
    badCron.insert("cronExpress", "every day");
    QJsonObject unknown = scheduleJson("x");
    unknown.insert("uniqueId", "no-such-id");
    const QJsonObject noSuchId { { "uniqueId", "no-such-id" } };
    QTest::newRow("get with r not an object") << OperateCode::ScheduleGet << QJsonValue("abc") << "无效的备份计划ID";
    QTest::newRow("get an unknown id") << OperateCode::ScheduleGet << QJsonValue(noSuchId) << "无效的备份计划ID";
    QTest::newRow("add without a name") << OperateCode::ScheduleAdd << QJsonValue(noName) << "无效的备份计划名称";
    QTest::newRow("add with a broken expression")
        << OperateCode::ScheduleAdd << QJsonValue(badCron) << "无效的备份计划周期";
    QTest::newRow("update an unknown id") << OperateCode::ScheduleUpdate << QJsonValue(unknown) << "无效的备份计划ID";
    QTest::newRow("remove without an id") << OperateCode::ScheduleRemove << QJsonValue(0) << "无效的备份计划ID";
    QTest::newRow("start an unknown id") << OperateCode::ScheduleStart << QJsonValue(noSuchId) << "无效的备份计划ID";
    QTest::newRow("stop an unknown id") << OperateCode::ScheduleStop << QJsonValue(noSuchId) << "无效的备份计划ID";
}

void TestDaemon::scheduleFailuresGoToTheSenderOnly()
{
    QFETCH(OperateCode, code);
    QFETCH(QJsonValue, params);
    QFETCH(QString, errMsg);
    QVERIFY(openClients(2));
    const QJsonObject answer = clients[0]->request(code, params);
    QCOMPARE(frameCode(answer), code);
    const QJsonObject payload = payloadOf(answer);
    QCOMPARE(payload.value("status").toInt(), 100);
    // A failed request carries data as the number 0, not null.
    QCOMPARE(payload.value("data"), QJsonValue(0));
    QCOMPARE(payload.value("errMsg").toString(), errMsg);
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, QJsonObject())), OperateCode::ScheduleList);
    // The other client sees only its own list reply, so failures are not broadcast.
    QCOMPARE(clients[1]->texts.size(), 1);
    // No failed add leaves a schedule behind; this needs the table empty beforehand.
    QVERIFY(engine()->getScheduleList().isEmpty());
}

void TestDaemon::settingsChangesReachEveryClient()
{
    QVERIFY(openClients(3));
    // The password holds a semicolon, which must come back unchanged.
    const QJsonObject ftp { { "address", "127.0.0.1" }, { "port", 2121 }, { "authUser", "up" },
        { "authPassword", "p;w" }, { "serverPath", "/incoming/" } };
    clients[0]->send(OperateCode::FtpSettingSet, ftp);
    // Every client, the sender included, gets the set broadcast with the settings echoed as data.
    for (const auto &client : clients)
        QCOMPARE(client->takeNext(), replyFrame(OperateCode::FtpSettingSet, success(ftp)));
    QCOMPARE(clients[0]->request(OperateCode::FtpSettingGet, QJsonObject()), replyFrame(OperateCode::FtpSettingGet, success(ftp)));

    const QJsonObject sql { { "instance", "." }, { "port", 1433 }, { "authType", 2 },
        { "authUser", "sa" }, { "authPassword", "pw" }, { "localPath", backups.filePath("bak") } };
    clients[1]->send(OperateCode::MsSqlSettingSet, sql);
    for (const auto &client : clients)
        QCOMPARE(client->takeNext(), replyFrame(OperateCode::MsSqlSettingSet, success(sql)));
    // A third client reads back what the second one set.
    QCOMPARE(clients[2]->request(OperateCode::MsSqlSettingGet, 0), replyFrame(OperateCode::MsSqlSettingGet, success(sql)));
}

void TestDaemon::settingsFailuresGoToTheSenderOnly_data()
{
    QTest::addColumn<OperateCode>("code");
    QTest::addColumn<QJsonValue>("params");
    QTest::addColumn<QString>("errMsg");
    QTest::newRow("ftp without an address")
        << OperateCode::FtpSettingSet << QJsonValue(QJsonObject { { "authUser", "u" } }) << "无效的ftp地址";
    QTest::newRow("ftp settings not an object") << OperateCode::FtpSettingSet << QJsonValue(5) << "无效的ftp地址";
    QTest::newRow("sql without a folder")
        << OperateCode::MsSqlSettingSet
        << QJsonValue(QJsonObject { { "instance", "." }, { "port", 1433 }, { "authType", 1 } })
        << "MSSQL本地备份路径未设置";
}

void TestDaemon::settingsFailuresGoToTheSenderOnly()
{
    QFETCH(OperateCode, code);
    QFETCH(QJsonValue, params);
    QFETCH(QString, errMsg);
    QVERIFY(openClients(2));
    // The FTP settings before the request; only these are compared, for the SQL row as well.
    const auto before = engine()->ftpSettingCopy();
    QCOMPARE(clients[0]->request(code, params), replyFrame(code, failure(errMsg)));
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, QJsonObject())), OperateCode::ScheduleList);
    QCOMPARE(clients[1]->texts.size(), 1);
    QCOMPARE(engine()->ftpSettingCopy()->toJson(), before->toJson());
}

void TestDaemon::dueScheduleIsBroadcastAsAnUpdate()
{
    QVERIFY(openClients(3));
    QString id;
    ScheduleItem item(scheduleJson("due"));
    // Added through the engine, so no client has seen a frame for it.
    QVERIFY(engine()->addSchedule(item, id));
    // As the dispatcher does it: from a thread of its own.
    std::thread([this, id] {
        // The unknown id must send nothing, so the first frame every client gets is the update for
        // the real id; join makes both emits finish before the waits below.
        emit daemon->signal_broadcastItem2Client(QStringLiteral("gone"));
        emit daemon->signal_broadcastItem2Client(id);
    }).join();
    ScheduleItem stored;
    QString message;
    QVERIFY(engine()->getSchedule(id, message, stored));
    for (const auto &client : clients)
        QCOMPARE(client->takeNext(), replyFrame(OperateCode::ScheduleUpdate, success(stored.toJson())));
    // A list round trip shows the connection still answers after the broadcast.
    QCOMPARE(frameCode(clients[0]->request(OperateCode::ScheduleList, 0)), OperateCode::ScheduleList);
    QVERIFY(engine()->removeSchedule(id, message));
}

void TestDaemon::logAndRecordPages()
{
    // Five lines added before any client opens; the page total is compared with a fresh count,
    // since other rows may be in the table.
    for (int i = 0; i < 5; ++i)
        QVERIFY(insertLog(QStringLiteral("line %1").arg(i)) > 0);
    QVERIFY(openClients(1));
    const QJsonObject page { { "pageSize", 2 }, { "pageNo", 1 }, { "orderField", "id" },
        { "orderType", 0 }, { "filter", "" } };
    const QJsonObject answer = payloadOf(clients[0]->request(OperateCode::LogPage, page));
    QCOMPARE(answer.value("status").toInt(), 0);
    const QJsonObject data = answer.value("data").toObject();
    QCOMPARE(data.value("records").toInt(), int(countRows("my_backup_log")));
    QCOMPARE(data.value("pageSize").toInt(), 2);
    const QJsonArray list = data.value("list").toArray();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toObject().value("text").toString(), QStringLiteral("line 0"));

    // The same page on records gives an empty list: no backup record exists yet at this point in
    // the run.
    const QJsonObject records = payloadOf(clients[0]->request(OperateCode::RecordViewPage, page));
    QCOMPARE(records.value("status").toInt(), 0);
    QCOMPARE(records.value("data").toObject().value("list"), QJsonValue(QJsonArray()));
}

void TestDaemon::pageFailures_data()
{
    QTest::addColumn<OperateCode>("code");
    QTest::addColumn<QJsonValue>("params");
    QTest::addColumn<QString>("errMsg");
    // A missing pageSize counts as size 0; an orderField that names no column and a record page
    // given as a plain number fail as well.
    QTest::newRow("log page of size 0")
        << OperateCode::LogPage << QJsonValue(QJsonObject { { "pageNo", 1 } }) << "查询失败!";
    QTest::newRow("log page ordered by no column")
        << OperateCode::LogPage << QJsonValue(QJsonObject { { "pageSize", 5 }, { "orderField", "x;drop" } })
        << "查询失败!";
    QTest::newRow("record page of size 0") << OperateCode::RecordViewPage << QJsonValue(7) << "备份记录查询失败!";
}

void TestDaemon::pageFailures()
{
    QFETCH(OperateCode, code);
    QFETCH(QJsonValue, params);
    QFETCH(QString, errMsg);
    QVERIFY(openClients(1));
    const QJsonObject payload = payloadOf(clients[0]->request(code, params));
    QCOMPARE(payload.value("status").toInt(), 100);
    QCOMPARE(payload.value("data"), QJsonValue(0));
    QCOMPARE(payload.value("errMsg").toString(), errMsg);
}

void TestDaemon::deletesByIdList_data()
{
    QTest::addColumn<QJsonValue>("ids"); // "live" stands for a stored line's id
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("removed");
    // succeeds means the reply echoes the list sent; removed is how many rows disappear.
    QTest::newRow("an empty list fails") << QJsonValue(QJsonArray()) << false << 0;
    QTest::newRow("a missing list fails") << QJsonValue() << false << 0;
    QTest::newRow("one of two ids stored")
        << QJsonValue(QJsonArray { "live", 999999 }) << true << 1;
    QTest::newRow("an id as a text of digits")
        << QJsonValue(QJsonArray { "live:text" }) << true << 1;
    // Ids that match no row, even a non-number, still succeed with nothing removed.
    QTest::newRow("ids without a row still count")
        << QJsonValue(QJsonArray { 999998, "x" }) << true << 0;
}

void TestDaemon::deletesByIdList()
{
    QFETCH(QJsonValue, ids);
    QFETCH(bool, succeeds);
    QFETCH(int, removed);
    // A fresh row for each data row, so "live" always names a stored id.
    const qint64 live = insertLog(QStringLiteral("to delete"));
    QJsonArray list;
    // Replaces the placeholders with the stored id, as a number or as a string of digits.
    for (const QJsonValue &id : ids.toArray()) {
        if (id == QJsonValue("live"))
            list.append(double(live));
        else if (id == QJsonValue("live:text"))
            list.append(QString::number(live));
        else
            list.append(id);
    }
    // An unrelated key rides along; for the missing-list row ids is a null value, not an array, so
    // no id key is set.
    QJsonObject params { { "other", 1 } };
    if (ids.isArray())
        params.insert("id", list);
    QVERIFY(openClients(1));
    const qint64 before = countRows("my_backup_log");
    const QJsonObject answer = clients[0]->request(OperateCode::LogDelete, params);
    // A success echoes the exact list sent; a failure has an empty errMsg.
    QCOMPARE(answer, replyFrame(OperateCode::LogDelete, succeeds ? success(list) : failure("")));
    QCOMPARE(countRows("my_backup_log"), before - removed);
}

void TestDaemon::recordViewDeleteTakesTheRowsGiven()
{
    BackupRecord run;
    run.name = QStringLiteral("run");
    const qint64 runId = ScheduleRecord::instance()->insertDataAsBackupRecord(run);
    QVERIFY(runId > 0);
    BackupRecordEntity entity;
    entity.pid = runId;
    entity.dbName = QStringLiteral("sales");
    const qint64 entityId = ScheduleRecord::instance()->insertDataAsBackupRecordEntity(entity);
    QVERIFY(entityId > 0);
    QVERIFY(openClients(1));
    // One id as a string of digits and one number that matches no row; the reply echoes both.
    const QJsonArray ids { QString::number(entityId), 1.5e9 };
    QCOMPARE(clients[0]->request(OperateCode::RecordViewDelete, QJsonObject { { "id", ids } }), replyFrame(OperateCode::RecordViewDelete, success(ids)));
    // The entity was the table's only row, so none remain.
    QCOMPARE(countRows("my_backup_record_entity"), 0);
    // An empty list fails with an empty message.
    QCOMPARE(
        clients[0]->request(OperateCode::RecordViewDelete, QJsonObject { { "id", QJsonArray() } }), replyFrame(OperateCode::RecordViewDelete, failure("")));
}

void TestDaemon::executeNowAnswersOkForAnyId()
{
    QVERIFY(openClients(1));
    const qint64 runs = countRows("my_backup_record");
    // ok! comes back even for an id no schedule has.
    QCOMPARE(clients[0]->request(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", "no-such-id" } }),
        replyFrame(OperateCode::ScheduleExecute, success("ok!")));
    // After 300 ms the record count is unchanged, so nothing ran.
    QTest::qWait(300);
    QCOMPARE(countRows("my_backup_record"), runs);
}

void TestDaemon::databaseListWithoutAServerFails()
{
    // The settings name a port where nothing listens.
    MsSqlSetting setting = *engine()->msSqlSettingCopy();
    // Only the port changes in the settings stored earlier; freePort names a port nothing listens
    // on.
    setting.port = freePort();
    QString message;
    QVERIFY(engine()->setMsSqlSetting(setting, message));
    QVERIFY(openClients(1));
    // Up to sixty seconds for the connection attempt to fail; r is an empty array here.
    const QJsonObject payload = payloadOf(clients[0]->request(OperateCode::DatabaseList, QJsonArray(), 60000));
    QCOMPARE(payload.value("status").toInt(), 100);
    QVERIFY2(payload.value("errMsg").toString().startsWith("数据库连接失败!"),
        qPrintable(payload.value("errMsg").toString()));
}

void TestDaemon::disconnectDuringADetachedRequestDropsTheReply()
{
    // A "server" that accepts and stays silent keeps the database list waiting until we let go.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    MsSqlSetting setting = *engine()->msSqlSettingCopy();
    setting.port = silent.serverPort();
    QString message;
    QVERIFY(engine()->setMsSqlSetting(setting, message));

    QVERIFY(openClients(2));
    clients[0]->send(OperateCode::DatabaseList, QJsonObject());
    // The driver's connection reaching silent shows the request has started on its thread.
    QVERIFY(QTest::qWaitFor([&silent] { return silent.hasPendingConnections(); }, 10000));
    QTcpSocket *pending = silent.nextPendingConnection();
    QCOMPARE(daemon->runningRequestCount(), 1);
    // The sender leaves while its request still waits on the silent server.
    clients[0]->close();
    QTest::qWait(50);
    // The main thread keeps answering while the request waits.
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, 0)), OperateCode::ScheduleList);
    // Let go: every later attempt of the driver is refused.
    delete pending;
    silent.close();
    // Once the request ends its reply has nowhere to go: the sender gets no frame, the other
    // client only its list reply.
    QVERIFY(QTest::qWaitFor([this] { return daemon->runningRequestCount() == 0; }, 60000));
    QTest::qWait(50);
    QVERIFY(clients[0]->texts.isEmpty());
    QCOMPARE(clients[1]->texts.size(), 1);
}

void TestDaemon::daemonDestroyedWhileARequestRuns()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    MsSqlSetting setting = *engine()->msSqlSettingCopy();
    setting.port = silent.serverPort();
    QString message;
    QVERIFY(engine()->setMsSqlSetting(setting, message));

    // A daemon of its own, so the shared one stays for the later tests.
    auto doomed = std::make_unique<WebSocketDaemon>(freePort());
    QVERIFY(doomed->isListening());
    DaemonClient client;
    QVERIFY(client.open(quint16(doomed->listenPort())));
    client.send(OperateCode::DatabaseList, QJsonObject());
    QVERIFY(QTest::qWaitFor([&silent] { return silent.hasPendingConnections(); }, 10000));
    QTcpSocket *pending = silent.nextPendingConnection();
    // The daemon goes while its database list still waits on the silent server.
    doomed.reset();
    // The request ends after its daemon: its reply must go nowhere.
    delete pending;
    silent.close();
    // Half a second for the request to end and for any reply to arrive; none may.
    QTest::qWait(500);
    QVERIFY(client.texts.isEmpty());
}

#ifndef CORVANE_ADDRESS_SANITIZER
void TestDaemon::refusedRequestThreadFailsOnlyThatRequest()
{
    QProcess server;
    // Runs this binary as a child in the no-thread-room mode; its first line on stdout is the
    // port.
    server.start(QCoreApplication::applicationFilePath(), { QLatin1String(noThreadRoomSwitch) });
    QVERIFY(server.waitForStarted());
    QVERIFY(QTest::qWaitFor([&server] { return server.canReadLine(); }, 10000));
    const quint16 port = quint16(server.readLine().trimmed().toUInt());
    QVERIFY(port > 0);
    DaemonClient client;
    QVERIFY(client.open(port));
    for (int i = 0; i < 2; ++i) {
        // Elsewhere 141 answers bad request; here the request cannot get its thread, and that
        // failure is answered with status 100, data 0 and a message, twice in a row.
        const QJsonObject refused = payloadOf(client.request(OperateCode::Reserved141, QJsonObject()));
        QCOMPARE(refused.value("status").toInt(), 100);
        QCOMPARE(refused.value("data"), QJsonValue(0));
        QVERIFY(!refused.value("errMsg").toString().isEmpty());
        // The main thread's op-codes go on as before.
        QCOMPARE(frameCode(client.request(OperateCode::ScheduleList, 0)), OperateCode::ScheduleList);
    }
    // The child survived both refused threads.
    QCOMPARE(server.state(), QProcess::Running);
    server.kill();
    server.waitForFinished();
}
#endif

void TestDaemon::scheduleListFollowsEveryChangeOfTheTable()
{
    QVERIFY(openClients(1));
    DaemonClient &client = *clients[0];
    auto listed = [&client] { return payloadOf(client.request(OperateCode::ScheduleList, 0)).value("data").toArray(); };
    const int before = listed().size();
    QCOMPARE(listed().size(), before); // the same answer twice

    // Changes that do not pass through the daemon must show as well.
    QString id;
    ScheduleItem item(scheduleJson("listed"));
    // Added through the engine, not through a request.
    QVERIFY(engine()->addSchedule(item, id));
    QCOMPARE(listed().size(), before + 1);
    // A run time changed directly in the engine must show in the next list.
    QVERIFY(engine()->setRunNextTime(id, 1234567890));
    bool found = false;
    for (const QJsonValue &value : listed()) {
        const QJsonObject listedItem = value.toObject();
        if (listedItem.value("uniqueId").toString() == id) {
            found = true;
            // runNextTime arrives as a JSON number, so it is read as a double and compared as an
            // integer.
            QCOMPARE(qint64(listedItem.value("runNextTime").toDouble()), qint64(1234567890));
        }
    }
    QVERIFY(found);
    QString message;
    QVERIFY(engine()->removeSchedule(id, message));
    QCOMPARE(listed().size(), before);
}

// Listens on a free loopback port and stores complete SQL Server settings naming it; false when
// either step fails. Connections there wait in the listen queue with nothing read or written until
// the test deletes them.
bool TestDaemon::useSilentServer(QTcpServer &silent)
{
    if (!silent.listen(QHostAddress::LocalHost, 0))
        return false;
    MsSqlSetting setting;
    setting.instance = QStringLiteral(".");
    setting.authType = 2;
    setting.authUser = QStringLiteral("sa");
    setting.authPassword = QStringLiteral("secret");
    setting.localPath = backups.path();
    setting.port = silent.serverPort();
    QString message;
    return engine()->setMsSqlSetting(setting, message);
}

void TestDaemon::slowSqlServerStarvesNoOtherRequest()
{
    // Database lists against a server that accepts and stays silent hold their threads.
    QTcpServer silent;
    QVERIFY(useSilentServer(silent));
    QVERIFY(openClients(2));
    DaemonClient &stuck = *clients[0];
    DaemonClient &other = *clients[1];
    // lane is how many threads the scheduler gives SQL Server work.
    const int lane = RequestScheduler::sqlServerThreads;
    // Twenty lists: lane of them run and hold their threads, the rest wait.
    for (int i = 0; i < 20; ++i)
        stuck.send(OperateCode::DatabaseList, QJsonObject());
    RequestScheduler *scheduler = daemon->requestScheduler();
    QVERIFY(QTest::qWaitFor([&] {
        return scheduler->runningCount(RequestLane::SqlServer) == lane
            && daemon->pendingRequestCount() == 20 - lane;
    }, 10000));

    // Every other kind of detached work has threads of its own.
    const qint64 logId = insertLog(QStringLiteral("starvation"));
    const QJsonObject page { { "pageSize", 10 }, { "pageNo", 1 } };
    other.send(OperateCode::LogPage, page);
    other.send(OperateCode::RecordViewPage, page);
    other.send(OperateCode::LogDelete, QJsonObject { { "id", QJsonArray { logId } } });
    other.send(OperateCode::RecordViewDelete, QJsonObject { { "id", QJsonArray { 999999 } } });
    other.send(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", "none" } });
    // Up to thirty seconds for all five answers.
    QVERIFY(other.waitForTexts(5, 30000));
    QSet<OperateCode> answered;
    for (const QString &text : qAsConst(other.texts)) {
        const QJsonObject frame = parseObject(text);
        answered.insert(frameCode(frame));
        if (frameCode(frame) == OperateCode::ScheduleExecute)
            QCOMPARE(payloadOf(frame), success("ok!"));
        if (frameCode(frame) == OperateCode::LogDelete)
            QCOMPARE(payloadOf(frame), success(QJsonArray { logId }));
    }
    // Each of the five kinds answered, each with its own op-code.
    QCOMPARE(answered,
        (QSet<OperateCode> { OperateCode::LogPage, OperateCode::RecordViewPage,
            OperateCode::ScheduleExecute, OperateCode::LogDelete, OperateCode::RecordViewDelete }));
    // ... while the database lists are still held.
    QCOMPARE(scheduler->runningCount(RequestLane::SqlServer), lane);
    // The held lists have sent nothing so far.
    QVERIFY(stuck.texts.isEmpty());

    // Let go: each held list fails, and the waiting ones get their turn.
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            delete socket;
    });
    // Connections queued before the slot was connected are dropped here; the slot drops every
    // later attempt, so each attempt fails at once.
    while (QTcpSocket *socket = silent.nextPendingConnection())
        delete socket;
    // All twenty lists end, each with status 100; two minutes leave room for the driver's retries.
    QVERIFY(stuck.waitForTexts(20, 120000));
    for (const QString &text : qAsConst(stuck.texts))
        QCOMPARE(payloadOf(parseObject(text)).value("status").toInt(), 100);
    QVERIFY(QTest::qWaitFor([this] { return daemon->runningRequestCount() == 0; }, 60000));
}

void TestDaemon::requestsOfAGoneClientStillRun()
{
    QTcpServer silent;
    QVERIFY(useSilentServer(silent));
    QVERIFY(openClients(2));
    const int lane = RequestScheduler::sqlServerThreads;
    // lane + 6 lists: lane of them run, six wait.
    for (int i = 0; i < lane + 6; ++i)
        clients[0]->send(OperateCode::DatabaseList, QJsonObject());
    QVERIFY(QTest::qWaitFor([this] { return daemon->pendingRequestCount() == 6; }, 10000));
    clients[0]->close();
    QTest::qWait(100);
    // Leaving drops only the replies: the waiting requests are still to be run.
    QCOMPARE(daemon->pendingRequestCount(), 6);

    // Counts every connection attempt that reaches the silent server, queued ones included.
    int accepted = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection()) {
            ++accepted;
            delete socket;
        }
    });
    // Drops the connections already queued; the slot above takes the later ones.
    while (QTcpSocket *socket = silent.nextPendingConnection()) {
        ++accepted;
        delete socket;
    }
    QVERIFY(QTest::qWaitFor(
        [this] { return daemon->runningRequestCount() == 0 && daemon->pendingRequestCount() == 0; },
        120000));
    // At least one attempt per request sent, so the six waiting ones ran after their client left.
    QVERIFY2(accepted >= lane + 6, qPrintable(QString::number(accepted)));
    QVERIFY(clients[0]->texts.isEmpty());
    QCOMPARE(frameCode(clients[1]->request(OperateCode::ScheduleList, 0)), OperateCode::ScheduleList);
}

void TestDaemon::waitingWorkIsBoundedByBytesPerClient()
{
    QTcpServer silent;
    QVERIFY(useSilentServer(silent));
    QVERIFY(openClients(2));
    DaemonClient &flooder = *clients[0];
    const int lane = RequestScheduler::sqlServerThreads;
    // The lane is filled first, so the bulky requests after it must wait.
    for (int i = 0; i < lane; ++i)
        flooder.send(OperateCode::DatabaseList, QJsonObject());
    QVERIFY(QTest::qWaitFor([&] { return daemon->runningRequestCount() == lane; }, 10000));

    // Requests of about 1.8 MiB each once held in memory: only so many may wait.
    const QString bulky(900 * 1024, QLatin1Char('x'));
    // 900 × 1024 characters at two bytes each in a QString come to 1,843,200 bytes per waiting
    // request.
    const int sent = 12;
    for (int i = 0; i < sent; ++i)
        flooder.send(OperateCode::DatabaseList, QJsonObject { { "filler", bulky } });
    // The held lists end after the login time-out with their own failure; the refusals are
    // the busy answers.
    const QJsonObject busy = failure(QStringLiteral("服务繁忙，请稍后重试"));
    // Counts frames whose payload is exactly the busy failure.
    auto refusals = [&flooder, &busy] {
        int count = 0;
        for (const QString &text : qAsConst(flooder.texts))
            count += payloadOf(parseObject(text)) == busy ? 1 : 0;
        return count;
    };
    // At least one bulky request is refused within thirty seconds.
    QVERIFY(QTest::qWaitFor([&] { return refusals() > 0; }, 30000));
    // The bytes the scheduler holds for waiting work stay within the per-client bound.
    QVERIFY(daemon->requestScheduler()->waitingBytes()
        <= RequestScheduler::maxWaitingBytesPerClient);
    // Not every bulky request was refused: some were allowed to wait.
    QVERIFY2(refusals() < sent, qPrintable(QString::number(refusals())));
    // Another client's room is its own.
    clients[1]->send(OperateCode::DatabaseList, QJsonObject { { "filler", bulky } });
    // From here on every connection to the silent server is dropped at once, so the held and
    // waiting lists all end.
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            delete socket;
    });
    while (QTcpSocket *socket = silent.nextPendingConnection())
        delete socket;
    // The flooder gets lane + 12 frames: the held lists, the refusals and the requests that
    // waited.
    QVERIFY(flooder.waitForTexts(lane + sent, 120000));
    QVERIFY(clients[1]->waitForTexts(1, 120000));
    // The second client's bulky request was served, not refused as busy.
    QVERIFY(payloadOf(parseObject(clients[1]->texts.first())) != busy);
    QVERIFY(QTest::qWaitFor([this] { return daemon->runningRequestCount() == 0; }, 60000));
}

void TestDaemon::messageAboveTheLimitClosesOnlyItsConnection()
{
    QVERIFY(openClients(2));
    // The id alone is 1024 characters over the limit, so the whole text is too.
    const QString huge(int(WebSocketDaemon::maxIncomingMessageBytes) + 1024, QLatin1Char('x'));
    clients[0]->send(requestText(OperateCode::ScheduleGet, QJsonObject { { "uniqueId", huge } }));
    QVERIFY(QTest::qWaitFor(
        [this] { return clients[0]->socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
    // The daemon closes with the too-much-data code and sends no text first.
    QCOMPARE(clients[0]->socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QVERIFY(clients[0]->texts.isEmpty());
    // Just below the limit is served.
    const QString large(int(WebSocketDaemon::maxIncomingMessageBytes) / 2, QLatin1Char('x'));
    const QJsonObject answer = clients[1]->request(OperateCode::ScheduleGet, QJsonObject { { "uniqueId", large } });
    // Half the limit passes the size check, and the unknown id then fails with status 100.
    QCOMPARE(payloadOf(answer).value("status").toInt(), 100);
}

#ifndef CORVANE_ADDRESS_SANITIZER
void TestDaemon::repeatedKeysLeakNoMemory()
{
    QVERIFY(openClients(1));
    DaemonClient &client = *clients[0];
    const QString repeated = QStringLiteral("{\"o\":%1,\"r\":[1],\"r\":{}}")
                                 .arg(int(OperateCode::MsSqlSettingGet));
    // Sends count repeated-key texts in rounds of 1000, each round closed by a list request; false
    // if a list answer does not come within a minute.
    auto sendBatch = [&](int count) {
        for (int sent = 0; sent < count; sent += 1000) {
            for (int i = 0; i < 1000; ++i)
                client.send(repeated);
            // Inline requests are handled in order: the list's answer closes the batch.
            if (frameCode(client.request(OperateCode::ScheduleList, 0, 60000)) != OperateCode::ScheduleList)
                return false;
        }
        return true;
    };
    // A first 10000 texts before the resident size is taken as the baseline.
    QVERIFY(sendBatch(10000));
    const qint64 before = procStatusKib("VmRSS:");
    QVERIFY(sendBatch(100000));
    // Resident size in KiB, read before and after 100000 more texts.
    const qint64 grown = procStatusKib("VmRSS:") - before;
    // 2048 KiB over 100000 texts allows about 21 bytes each.
    QVERIFY2(grown < 2048, qPrintable(QStringLiteral("grew %1 KiB").arg(grown)));
    // The repeated key makes the request invalid: nothing but the lists was answered.
    for (const QString &text : qAsConst(client.texts))
        QCOMPARE(frameCode(parseObject(text)), OperateCode::ScheduleList);
}
#endif

void TestDaemon::newClientsAreRefusedBeforeDescriptorsRunOut()
{
    QProcess server;
    // Standard error is kept apart so the refusal log can be counted at the end.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QCoreApplication::applicationFilePath(), { QLatin1String(fewDescriptorsSwitch) });
    QVERIFY(server.waitForStarted());
    QVERIFY(QTest::qWaitFor([&server] { return server.canReadLine(); }, 10000));
    // The child's first line on stdout is its port.
    const quint16 port = quint16(server.readLine().trimmed().toUInt());
    QVERIFY(port > 0);
    // The child leaves room for four clients above its reserve.
    std::vector<std::unique_ptr<DaemonClient>> served;
    bool refused = false;
    // Opens clients one at a time, each proven by a list reply, until one is refused or twelve are
    // served.
    for (int i = 0; i < 12 && !refused; ++i) {
        auto client = std::make_unique<DaemonClient>();
        if (client->open(port, 5000) && frameCode(client->request(OperateCode::ScheduleList, 0)) == OperateCode::ScheduleList)
            served.push_back(std::move(client));
        else
            refused = true;
    }
    QVERIFY(refused);
    // At least one was served and the refusal came before twelve.
    QVERIFY2(!served.empty() && served.size() < 12, qPrintable(QString::number(served.size())));
    // Those connected before are served as before.
    QCOMPARE(frameCode(served.front()->request(OperateCode::ScheduleList, 0)), OperateCode::ScheduleList);
    // Closing one client frees its descriptor; after 200 ms a new client connects again.
    served.back()->close();
    served.pop_back();
    QTest::qWait(200);
    DaemonClient again;
    QVERIFY(again.open(port));
    QCOMPARE(server.state(), QProcess::Running);
    server.kill();
    server.waitForFinished();
    const QString log = QString::fromUtf8(server.readAllStandardError());
    // Exactly one refusal was logged, matching the single refused client.
    QCOMPARE(log.count(QStringLiteral("websocket client refused")), 1);
}

// Child mode: a daemon left with room for four descriptors above its reserve.
static int serveWithFewDescriptors()
{
    // The daemon is made first, so its listening socket and the other descriptors it opens are
    // already in use.
    WebSocketDaemon daemon(freePort());
    if (!daemon.isListening())
        return 1;
    // F_DUPFD from 0 returns the lowest free descriptor number; it is closed again at once and
    // only its number kept.
    const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(lowestFree);
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is the lowest free number plus the reserve plus 4, so only four descriptors
    // fit above the reserve.
    limit.rlim_cur = rlim_t(lowestFree + AdministratorGate::descriptorReserve + 4);
    if (lowestFree < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    // Flushed at once so the parent's readLine sees the port.
    fprintf(stdout, "%d\n", daemon.listenPort());
    fflush(stdout);
    return QCoreApplication::exec();
}

// Child mode: a daemon in a process whose address space has no room for another thread stack.
int serveWithoutRoomForThreads()
{
    WebSocketDaemon daemon(freePort());
    if (!daemon.isListening())
        return 1;
    // VmSize is read in KiB and turned into bytes.
    const qint64 vmSize = procStatusKib("VmSize:") * 1024;
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    // Only 2 MiB of address space is left beyond what the process maps now.
    limit.rlim_cur = rlim_t(vmSize + 2 * 1024 * 1024);
    if (vmSize <= 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        return 1;
    fprintf(stdout, "%d\n", daemon.listenPort());
    fflush(stdout);
    return QCoreApplication::exec();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child modes are chosen by argv[1] before QtTest parses the arguments; with no switch the
    // tests run.
    if (argc > 1 && qstrcmp(argv[1], noThreadRoomSwitch) == 0)
        return serveWithoutRoomForThreads();
    if (argc > 1 && qstrcmp(argv[1], fewDescriptorsSwitch) == 0)
        return serveWithFewDescriptors();
    TestDaemon test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_daemon.moc"
