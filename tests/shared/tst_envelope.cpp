/*
 * Exercises the request and reply envelopes sent over the WebSocket link: the table of known
 * operate codes with their flags, the checks WebSocketRequest applies to incoming text, and how
 * WebSocketResponse builds and parses reply text. Request rules come as data-driven rows, each
 * pairing a raw message with whether it must pass. Replies are built with either an error text or
 * a payload, then parsed back as JSON, so key order and layout do not affect the checks. A final
 * round feeds random fragments through both parsers and checks that parsing leaves the shared
 * requestFlagTable unchanged.
 */
#include "jsonkeys.h"
#include "operatecode.h"
#include "websocketrequest.h"
#include "websocketresponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

class TestEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void flagTableHoldsTheKnownCodes();
    void requestValidation_data();
    void requestValidation();
    void validRequestKeepsCodeAndParams();
    void replyTextTakesPayloadOrError();
    void clientReadsReplies_data();
    void clientReadsReplies();
    void garbageNeverCrashesOrGrowsTheTable();
};

void TestEnvelope::flagTableHoldsTheKnownCodes()
{
    // This is the whole table, not a subset: QCOMPARE on two QMaps fails on any extra, missing or
    // changed entry, so a new operate code must be added here as well.
    const QMap<qint32, qint32> expected
        = { { 100, 2 }, { 101, 2 }, { 102, 4 }, { 103, 4 }, { 104, 4 }, { 105, 4 }, { 106, 4 },
              { 107, 2 }, { 108, 2 }, { 109, 4 }, { 110, 2 }, { 111, 4 }, { 112, 3 }, { 113, 5 },
              { 114, 5 }, { 115, 5 }, { 140, 3 }, { 141, 3 }, { 142, 5 }, { 150, 3 }, { 151, 3 } };
    QCOMPARE(requestFlagTable, expected);
    // LogPage, code 113 per the request rows below, must run detached and ScheduleAdd must not;
    // 999 has no table entry and must also answer false.
    QVERIFY(operateRunsDetached(qint32(OperateCode::LogPage)));
    QVERIFY(!operateRunsDetached(qint32(OperateCode::ScheduleAdd)));
    QVERIFY(!operateRunsDetached(999));
}

void TestEnvelope::requestValidation_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("valid");

    // Each row pairs raw text with the expected isValid(): "o" and "r" must both be present, "o"
    // must be a number equal to a known code, and some codes also refuse empty parameters.
    QTest::newRow("list with object") << R"({"o": 100, "r": {}})" << true;
    QTest::newRow("no r") << R"({"o": 100})" << false;
    QTest::newRow("no o") << R"({"r": {}})" << false;
    // A null "r" still counts as present; only a missing key fails.
    QTest::newRow("r null counts as present") << R"({"o": 100, "r": null})" << true;
    QTest::newRow("op-code as string") << R"({"o": "100", "r": {}})" << false;
    // 100.0 passes because its value is integral and 100.5 does not, so the check looks at the
    // value, not just that it is a number.
    QTest::newRow("op-code 100.0") << R"({"o": 100.0, "r": {}})" << true;
    QTest::newRow("op-code 100.5") << R"({"o": 100.5, "r": {}})" << false;
    QTest::newRow("unknown op-code") << R"({"o": 999, "r": {}})" << false;
    QTest::newRow("op-code 0") << R"({"o": 0, "r": {}})" << false;
    QTest::newRow("op-code true") << R"({"o": true, "r": {}})" << false;
    // 4294967396 is 2^32 + 100, so cutting it to 32 bits would give the known code 100; the row
    // requires a refusal instead.
    QTest::newRow("op-code beyond 32 bits wrapping to 100")
        << R"({"o": 4294967396, "r": {}})" << false;
    // For code 102, an empty object, array or string is refused, yet 0, false and null pass, so
    // emptiness is judged only for containers and text.
    QTest::newRow("add with empty object") << R"({"o": 102, "r": {}})" << false;
    QTest::newRow("add with empty array") << R"({"o": 102, "r": []})" << false;
    QTest::newRow("add with empty string") << R"({"o": 102, "r": ""})" << false;
    QTest::newRow("add with zero") << R"({"o": 102, "r": 0})" << true;
    QTest::newRow("add with false") << R"({"o": 102, "r": false})" << true;
    QTest::newRow("add with null") << R"({"o": 102, "r": null})" << true;
    QTest::newRow("add with object") << R"({"o": 102, "r": {"name": "x"}})" << true;
    QTest::newRow("add with array") << R"({"o": 102, "r": [1]})" << true;
    QTest::newRow("add with text") << R"({"o": 102, "r": "x"})" << true;
    // Whether empties are refused depends on the code: 112 and 141 (flag 3 in the table) accept
    // them, while 102 (flag 4) and 142 (flag 5) do not.
    QTest::newRow("database list with empty array") << R"({"o": 112, "r": []})" << true;
    QTest::newRow("reserved 142 with empty object") << R"({"o": 142, "r": {}})" << false;
    QTest::newRow("reserved 141") << R"({"o": 141, "r": {}})" << true;
    QTest::newRow("not json") << "hello" << false;
    QTest::newRow("array at top") << R"([{"o": 100, "r": {}}])" << false;
    QTest::newRow("empty text") << "" << false;
    // Text after the closing brace invalidates the whole message, so the parse must consume all
    // input.
    QTest::newRow("trailing garbage") << R"({"o": 100, "r": {}} x)" << false;
    QTest::newRow("compact layout") << R"({"o":100,"r":{}})" << true;
}

void TestEnvelope::requestValidation()
{
    QFETCH(QString, message);
    QFETCH(bool, valid);
    QCOMPARE(WebSocketRequest(message).isValid(), valid);
}

void TestEnvelope::validRequestKeepsCodeAndParams()
{
    const WebSocketRequest request(R"({"o": 113, "r": {"pageSize": 20}})");
    QVERIFY(request.isValid());
    QCOMPARE(request.code(), qint32(OperateCode::LogPage));
    QCOMPARE(request.params().toObject().value(QLatin1String("pageSize")).toInt(), 20);
    QVERIFY(operateRunsDetached(request.code()));

    // A refused request still reports null params, so a caller that skips isValid() gets null
    // rather than partly read data.
    const WebSocketRequest bad(R"({"o": 100})");
    QVERIFY(bad.params().isNull());
}

void TestEnvelope::replyTextTakesPayloadOrError()
{
    // A response built with an error text is still valid and serialises to only "o" and "e".
    WebSocketResponse response(qint32(OperateCode::LogPage), QStringLiteral("bad request..."));
    QVERIFY(response.isValid());
    QJsonObject errorShape = QJsonDocument::fromJson(response.toString().toUtf8()).object();
    QCOMPARE(errorShape,
        QJsonObject({ { keyOperate(), int(OperateCode::LogPage) }, { keyError(), "bad request..." } }));

    // setPayload replaces the error: errorText() becomes empty and only "o" and "p" are written.
    response.setPayload(makeSuccessPayload(QJsonArray { 1, 2 }));
    QVERIFY(response.errorText().isEmpty());
    const QString text = response.toString();
    // Only this line fixes the layout, four spaces before each top-level key, because every other
    // check reparses the text.
    QVERIFY(text.contains(QLatin1String("\n    \"o\": 113"))); // the indented form
    const QJsonObject payloadShape = QJsonDocument::fromJson(text.toUtf8()).object();
    QCOMPARE(payloadShape.keys(), QStringList({ keyOperate(), keyPayload() }));
    // A success payload carries status 0, the data as given, and an empty errMsg.
    QCOMPARE(payloadShape.value(keyPayload()).toObject(),
        QJsonObject({ { "status", 0 }, { "data", QJsonArray { 1, 2 } }, { "errMsg", "" } }));

    const QJsonObject failure = makeFailurePayload(QStringLiteral("失败"));
    // A failure payload uses status 100 with data 0.
    QCOMPARE(failure, QJsonObject({ { "status", 100 }, { "data", 0 }, { "errMsg", "失败" } }));

    // An empty error text yields an empty payload object rather than an "e" key.
    const WebSocketResponse empty(qint32(OperateCode::ScheduleList), QString());
    QCOMPARE(QJsonDocument::fromJson(empty.toString().toUtf8()).object(),
        QJsonObject({ { keyOperate(), int(OperateCode::ScheduleList) }, { keyPayload(), QJsonObject() } }));
}

void TestEnvelope::clientReadsReplies_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("payloadKeys");

    // Each row gives reply text and what fromJson must expose: validity, code, error text and the
    // number of keys in the payload object.
    QTest::newRow("error reply") << R"({"o": 113, "e": "bad request..."})" << false
                                 << qint32(OperateCode::LogPage) << "bad request..." << 0;
    // A payload that is not an object keeps the reply valid but is exposed as an empty object,
    // hence 0 keys.
    QTest::newRow("payload that is not an object")
        << R"({"o": 113, "p": 5})" << true << qint32(OperateCode::LogPage) << "" << 0;
    QTest::newRow("payload") << R"({"o": 100, "p": {"status": 0, "data": []}})" << true
                             << qint32(OperateCode::ScheduleList) << "" << 2;
    // Unknown codes make the reply invalid, yet code() still reports the number that was read,
    // such as 999 or 1.
    QTest::newRow("unknown op-code") << R"({"o": 999, "p": {}})" << false << 999 << "" << 0;
    QTest::newRow("op-code 1") << R"({"o": 1, "p": {}})" << false << 1 << "" << 0;
    // When both "p" and "e" are present, the payload is kept and the error text is dropped.
    QTest::newRow("payload wins over error")
        << R"({"o": 107, "p": {"a": 1}, "e": "x"})" << true << qint32(OperateCode::MsSqlSettingGet)
        << "" << 1;
    // An "e" that is not text gives an empty errorText and an invalid reply.
    QTest::newRow("error that is not text")
        << R"({"o": 107, "e": 5})" << false << qint32(OperateCode::MsSqlSettingGet) << "" << 0;
    // Without a readable code, code() falls back to 0.
    QTest::newRow("no op-code") << R"({"p": {"a": 1}})" << false << 0 << "" << 0;
    QTest::newRow("not json") << "{" << false << 0 << "" << 0;
    QTest::newRow("array at top") << "[]" << false << 0 << "" << 0;
}

void TestEnvelope::clientReadsReplies()
{
    QFETCH(QString, message);
    QFETCH(bool, valid);
    QFETCH(qint32, code);
    QFETCH(QString, errorText);
    QFETCH(int, payloadKeys);
    const WebSocketResponse response = WebSocketResponse::fromJson(message);
    QCOMPARE(response.isValid(), valid);
    QCOMPARE(response.code(), code);
    QCOMPARE(response.errorText(), errorText);
    QCOMPARE(response.payload().size(), payloadKeys);
}

void TestEnvelope::garbageNeverCrashesOrGrowsTheTable()
{
    // Keeping a copy lets the end of the test prove that no parse inserted into the shared table,
    // as a QMap operator[] lookup would.
    const QMap<qint32, qint32> before = requestFlagTable;
    // The fixed seed 11 rebuilds the same 2000 messages on every run, so any failure reproduces.
    QRandomGenerator random(11);
    const QByteArray pieces[] = { "{", "}", "[", "]", "\"o\"", "\"r\"", "\"p\"", "\"e\"", ":", ",",
        "100", "102", "-1", "1e99", "null", "true", "\"\"", "\"\\u0000\"", "\xff", " " };
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        // The upper bound is exclusive, so each message has 1 to 23 fragments.
        const int count = random.bounded(1, 24);
        for (int i = 0; i < count; ++i)
            text += pieces[random.bounded(int(sizeof(pieces) / sizeof(pieces[0])))];
        const QString message = QString::fromUtf8(text);
        WebSocketRequest request(message);
        // A random message can happen to be valid; its code must then be one of the table's keys.
        if (request.isValid())
            QVERIFY(requestFlagTable.contains(request.code()));
        // The reply text is built and discarded; the only demand is that parsing and serialising
        // garbage completes.
        WebSocketResponse::fromJson(message).toString();
    }
    QCOMPARE(requestFlagTable, before);
}

QTEST_GUILESS_MAIN(TestEnvelope)
#include "tst_envelope.moc"
