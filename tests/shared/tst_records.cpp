/*
 * Tests the shared JSON records: the lenient number and text readers, ScheduleItem, the MsSql and
 * FTP settings, page requests, page answers, and the tables that turn codes into display texts.
 * Each record has a default constructor with working defaults and a constructor from a QJsonObject
 * that reads missing fields as zero or empty, so the two paths are checked separately. Round trips
 * go through toJson, often through QJsonDocument text as well, and back again, and the resulting
 * objects are compared. A seeded random test feeds every reader objects whose keys carry values of
 * every JSON kind.
 */
#include "backuplog.h"
#include "backuprecordview.h"
#include "cpageparam.h"
#include "ftpsetting.h"
#include "jsonvalue.h"
#include "metatypes.h"
#include "mssqlsetting.h"
#include "recordcodes.h"
#include "scheduleitem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Parses {"v": <literal>} so that each case reaches the readers exactly as the wire gives it.
QJsonValue literal(const QByteArray &text)
{
    // Wrapping the literal in an object lets bare scalars such as 42 or "x" pass through
    // QJsonDocument, which needs an object or array at the top.
    return QJsonDocument::fromJson("{\"v\": " + text + "}").object().value(QLatin1String("v"));
}

QJsonObject parse(const QByteArray &text)
{
    // Text that is not a JSON object gives an empty object, which the records read as having no
    // fields.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void numberReadingRules_data();
    void numberReadingRules();
    void missingValueReadsAsZero();
    void scheduleItemReadsTheWireForms();
    void scheduleItemRoundTripsAndDropsInMemoryFields();
    void scheduleItemUpdateFromKeepsIdentity();
    void settingsReadMissingNumbersAsZero();
    void pageRequestOverwritesDefaults();
    void pageRequestWritesFilterList();
    void pageAnswersRoundTrip();
    void pageAnswerWithoutArrayListHasNoRows();
    void codeTablesShowTheirTexts_data();
    void codeTablesShowTheirTexts();
    void metaTypesAreRegistered();
    void readersSurviveGarbage();
};

void TestRecords::numberReadingRules_data()
{
    // Each row gives a JSON literal and what both readers return: readJsonInt gives 0 for anything
    // it cannot take whole, while readJsonInt64 also rounds fractions and parses digit strings.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint32>("asInt");
    QTest::addColumn<qint64>("asInt64");

    QTest::newRow("small integer") << QByteArray("42") << 42 << qint64(42);
    QTest::newRow("negative integer") << QByteArray("-7") << -7 << qint64(-7);
    QTest::newRow("integral written as fraction") << QByteArray("100.0") << 100 << qint64(100);
    QTest::newRow("exponent form") << QByteArray("1e3") << 1000 << qint64(1000);
    // The 64-bit reader rounds halves away from zero, so 1.5 gives 2, 2.4 gives 2 and -1.5 gives
    // -2; the 32-bit reader refuses all of them.
    QTest::newRow("fraction rounds up") << QByteArray("1.5") << 0 << qint64(2);
    QTest::newRow("fraction rounds down") << QByteArray("2.4") << 0 << qint64(2);
    QTest::newRow("negative half rounds away from zero") << QByteArray("-1.5") << 0 << qint64(-2);
    QTest::newRow("int32 max") << QByteArray("2147483647") << 2147483647 << qint64(2147483647);
    QTest::newRow("int32 min") << QByteArray("-2147483648") << qint32(-2147483647 - 1)
                               << qint64(-2147483648LL);
    // One past either end of int32 makes readJsonInt give 0 rather than wrap, while readJsonInt64
    // keeps the exact value.
    QTest::newRow("just above int32") << QByteArray("2147483648") << 0 << qint64(2147483648LL);
    QTest::newRow("just below int32") << QByteArray("-2147483649") << 0 << qint64(-2147483649LL);
    QTest::newRow("five thousand million") << QByteArray("5000000000") << 0 << qint64(5000000000LL);
    // 9007199254740993 is 2^53 + 1, which no double can hold, so the exact result the row expects
    // can only come from the digits in the text.
    QTest::newRow("2^53 + 1 stays exact")
        << QByteArray("9007199254740993") << 0 << qint64(9007199254740993LL);
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << 0
                               << qint64(9223372036854775807LL);
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << 0
                               << qint64(-9223372036854775807LL - 1);
    // One past int64 max, 1e300 and -1e300 all give 0 rather than the nearest limit.
    QTest::newRow("beyond int64") << QByteArray("9223372036854775808") << 0 << qint64(0);
    QTest::newRow("huge") << QByteArray("1e300") << 0 << qint64(0);
    QTest::newRow("huge negative") << QByteArray("-1e300") << 0 << qint64(0);
    // Only the 64-bit reader parses strings, and then only whole decimal numbers; letters, a
    // fraction or an empty string give 0.
    QTest::newRow("string of digits") << QByteArray("\"1700000000\"") << 0 << qint64(1700000000);
    QTest::newRow("negative string") << QByteArray("\"-12\"") << 0 << qint64(-12);
    QTest::newRow("string with letters") << QByteArray("\"12a\"") << 0 << qint64(0);
    QTest::newRow("string with fraction") << QByteArray("\"1.5\"") << 0 << qint64(0);
    QTest::newRow("empty string") << QByteArray("\"\"") << 0 << qint64(0);
    // true reads as 1 for the 64-bit reader but 0 for the 32-bit one.
    QTest::newRow("true") << QByteArray("true") << 0 << qint64(1);
    QTest::newRow("false") << QByteArray("false") << 0 << qint64(0);
    QTest::newRow("null") << QByteArray("null") << 0 << qint64(0);
    QTest::newRow("array") << QByteArray("[1]") << 0 << qint64(0);
    QTest::newRow("object") << QByteArray("{\"a\":1}") << 0 << qint64(0);
}

void TestRecords::numberReadingRules()
{
    QFETCH(QByteArray, json);
    QFETCH(qint32, asInt);
    QFETCH(qint64, asInt64);
    const QJsonValue value = literal(json);
    // Guards against a row that literal() cannot parse, which would otherwise match every 0
    // expectation by accident.
    QVERIFY2(!value.isUndefined(), json.constData());
    QCOMPARE(readJsonInt(value), asInt);
    QCOMPARE(readJsonInt64(value), asInt64);
    // readJsonText returns strings unchanged and an empty string for every other kind, numbers
    // included.
    QCOMPARE(readJsonText(value), value.isString() ? value.toString() : QString());
}

void TestRecords::missingValueReadsAsZero()
{
    const QJsonValue missing = QJsonObject().value(QLatin1String("x"));
    QCOMPARE(readJsonInt(missing), 0);
    QCOMPARE(readJsonInt64(missing), qint64(0));
    QCOMPARE(readJsonText(missing), QString());
    QCOMPARE(readJsonText(literal("5")), QString());
}

void TestRecords::scheduleItemReadsTheWireForms()
{
    // Built from an empty object every field is zero or empty, whereas the default constructor
    // sets type to 1.
    const ScheduleItem empty { QJsonObject() };
    QCOMPARE(empty.type(), 0);
    QVERIFY(empty.name().isEmpty() && empty.uniqueId().isEmpty() && empty.hashType().isEmpty());
    QCOMPARE(empty.index(), qint64(0));
    QVERIFY(!empty.runStatus() && !empty.compress());

    QCOMPARE(ScheduleItem().type(), 1);

    // Flags are read as numbers: JSON true sets neither runStatus nor compress, 1 sets them, and 2
    // does not, so only the value 1 counts.
    QVERIFY(!ScheduleItem(parse(R"({"runStatus": true, "compress": true})")).runStatus());
    QVERIFY(!ScheduleItem(parse(R"({"runStatus": true, "compress": true})")).compress());
    QVERIFY(ScheduleItem(parse(R"({"runStatus": 1, "compress": 1})")).runStatus());
    QVERIFY(ScheduleItem(parse(R"({"runStatus": 1, "compress": 1})")).compress());
    QVERIFY(!ScheduleItem(parse(R"({"runStatus": 2})")).runStatus());

    // The 64-bit fields accept a large number, a digit string and a rounded fraction, while type,
    // read as a 32-bit int, turns the string "1" and 1.5 into 0.
    const ScheduleItem odd { parse(
        R"({"index": 5000000000, "createdTime": "1700000000", "type": "1", "runEntryId": 1.5})") };
    QCOMPARE(odd.index(), qint64(5000000000LL));
    QCOMPARE(odd.createdTime(), qint64(1700000000));
    QCOMPARE(odd.type(), 0);
    QCOMPARE(odd.runEntryId(), qint64(2));
    QCOMPARE(ScheduleItem(parse(R"({"type": 1.5})")).type(), 0);
}

void TestRecords::scheduleItemRoundTripsAndDropsInMemoryFields()
{
    ScheduleItem item;
    item.setIndex(7);
    item.setUniqueId(QStringLiteral("123abc"));
    item.setType(1);
    item.setName(QStringLiteral("夜间备份"));
    item.setParams(QStringLiteral("db1,db2"));
    item.setCronExpress(QStringLiteral("0 30 2 * * ?"));
    item.setRunStatus(true);
    item.setCompress(true);
    item.setRemark(QStringLiteral("remark"));
    item.setHashType(QStringLiteral("sha256"));
    item.setRunEntryId(5000000000LL);
    item.setRunNextTime(1700000100);
    item.setCreatedTime(1700000000);
    item.setUpdatedTime(1700000050);
    // markRemoved sets an in-memory flag and a positive removal time, neither of which toJson
    // writes.
    item.markRemoved();
    QVERIFY(item.removed() && item.removedTime() > 0);

    const QJsonObject json = item.toJson();
    // 14 keys: every field set above, without removed and removedTime.
    QCOMPARE(json.size(), 14);
    // Booleans are written as 1, the form the reader accepts back.
    QCOMPARE(json.value(QLatin1String("runStatus")), QJsonValue(1));
    QCOMPARE(json.value(QLatin1String("compress")), QJsonValue(1));
    QVERIFY(!json.contains(QLatin1String("removed")));
    QVERIFY(!json.contains(QLatin1String("removedTime")));

    const QByteArray wire = QJsonDocument(json).toJson();
    const ScheduleItem back { QJsonDocument::fromJson(wire).object() };
    QCOMPARE(back.toJson(), json);
    QVERIFY(!back.removed());

    // Copying and assigning carry over the wire fields but reset the removal state, even when the
    // target had itself been marked removed.
    const ScheduleItem copy(item);
    QCOMPARE(copy.toJson(), json);
    QVERIFY(!copy.removed());
    QCOMPARE(copy.removedTime(), qint64(0));
    ScheduleItem assigned;
    assigned.markRemoved();
    assigned = item;
    QCOMPARE(assigned.toJson(), json);
    QVERIFY(!assigned.removed());
}

void TestRecords::scheduleItemUpdateFromKeepsIdentity()
{
    ScheduleItem mine;
    mine.setIndex(3);
    mine.setUniqueId(QStringLiteral("mine"));
    mine.setType(1);
    mine.markRemoved();

    ScheduleItem theirs;
    theirs.setIndex(9);
    theirs.setUniqueId(QStringLiteral("theirs"));
    theirs.setType(5);
    theirs.setName(QStringLiteral("n"));
    theirs.setParams(QStringLiteral("p"));
    theirs.setCronExpress(QStringLiteral("0 0 1 * * ?"));
    theirs.setRunStatus(true);
    theirs.setCompress(true);
    theirs.setHashType(QStringLiteral("md5"));
    theirs.setRemark(QStringLiteral("r"));
    theirs.setRunEntryId(11);
    theirs.setRunNextTime(12);
    theirs.setCreatedTime(13);
    theirs.setUpdatedTime(14);

    // updateFrom takes every wire field from theirs except index, uniqueId and type, and keeps
    // mine's removed flag.
    mine.updateFrom(theirs);
    QJsonObject expected = theirs.toJson();
    expected.insert(QLatin1String("index"), 3);
    expected.insert(QLatin1String("uniqueId"), QStringLiteral("mine"));
    expected.insert(QLatin1String("type"), 1);
    QCOMPARE(mine.toJson(), expected);
    QVERIFY(mine.removed());
}

void TestRecords::settingsReadMissingNumbersAsZero()
{
    // Reading an empty object gives port 0 and authType 0, whereas default construction gives 1433
    // and 1, and 21 for the FTP port.
    const MsSqlSetting sqlEmpty { QJsonObject() };
    QCOMPARE(sqlEmpty.port, 0);
    QCOMPARE(sqlEmpty.authType, 0);
    QCOMPARE(MsSqlSetting().port, 1433);
    QCOMPARE(MsSqlSetting().authType, 1);
    QCOMPARE(FtpSetting { QJsonObject() }.port, 0);
    QCOMPARE(FtpSetting().port, 21);

    MsSqlSetting sql;
    sql.instance = QStringLiteral("SQLEXPRESS");
    sql.port = 1450;
    sql.authType = 2;
    sql.authUser = QStringLiteral("sa");
    // The quote in the password checks that escaping survives the round trip.
    sql.authPassword = QStringLiteral("pw\"x");
    sql.localPath = QStringLiteral("/var/backup");
    const MsSqlSetting sqlBack { sql.toJson() };
    QCOMPARE(sqlBack.toJson(), sql.toJson());
    // The MsSql object has six keys and the FTP object below has five.
    QCOMPARE(sql.toJson().size(), 6);

    FtpSetting ftp;
    ftp.address = QStringLiteral("127.0.0.1");
    ftp.port = 2121;
    ftp.authUser = QStringLiteral("u");
    ftp.authPassword = QStringLiteral("p");
    ftp.serverPath = QStringLiteral("/up");
    QCOMPARE(FtpSetting { ftp.toJson() }.toJson(), ftp.toJson());
    QCOMPARE(ftp.toJson().size(), 5);
}

void TestRecords::pageRequestOverwritesDefaults()
{
    // From an empty object, pageSize and pageNo are 0 and orderType is Asc; the defaults are 100,
    // 1 and descending.
    const CPageParam empty { QJsonObject() };
    QCOMPARE(empty.pageSize, 0);
    QCOMPARE(empty.pageNo, 0);
    QVERIFY(empty.orderField.isEmpty() && empty.filter.isEmpty());
    QCOMPARE(empty.orderType, SqlOrderType::Asc);
    QVERIFY(!empty.isDescending());

    const CPageParam defaults;
    QCOMPARE(defaults.pageSize, 100);
    QCOMPARE(defaults.pageNo, 1);
    QVERIFY(defaults.isDescending());

    // 7 is not a named order type, yet it reads as descending.
    QVERIFY(CPageParam(parse(R"({"orderType": 7})")).isDescending());
    const CPageParam withList { parse(
        R"({"filterList": [{"filterName": "a", "filterType": "b", "filterValue": "c"}]})") };
    // filterList is never read from JSON: even a well-formed list leaves it empty.
    QVERIFY(withList.filterList.isEmpty());
}

void TestRecords::pageRequestWritesFilterList()
{
    CPageParam page;
    // toJson always writes filterList, as an empty array when there are no filters, which gives 8
    // keys in all.
    QCOMPARE(page.toJson().value(QLatin1String("filterList")), QJsonValue(QJsonArray()));
    QCOMPARE(page.toJson().size(), 8);

    page.filterList.append({ { QStringLiteral("filterName"), QStringLiteral("level") } });
    const QJsonArray list = page.toJson().value(QLatin1String("filterList")).toArray();
    QCOMPARE(list.size(), 1);
    const QJsonObject entry = list.at(0).toObject();
    QCOMPARE(entry.value(QLatin1String("filterName")).toString(), QStringLiteral("level"));
    // Entry fields that were not set are written as empty strings rather than left out.
    QCOMPARE(entry.value(QLatin1String("filterType")), QJsonValue(QString()));
    QCOMPARE(entry.value(QLatin1String("filterValue")), QJsonValue(QString()));
}

void TestRecords::pageAnswersRoundTrip()
{
    BackupLogPage logs;
    logs.pageSize = 20;
    logs.pageNo = 2;
    logs.records = 41;
    logs.pages = 3;
    logs.filter = QStringLiteral(" timestamp >= 0");
    BackupLog line(40, QStringLiteral("备份失败"), QStringLiteral("err"));
    line.id = 9;
    logs.list = { line, BackupLog(20, QStringLiteral("ok"), QString()) };
    // Converting to JSON text and parsing it again makes the round trip also cover the UTF-8 text
    // form.
    const QJsonObject logJson
        = QJsonDocument::fromJson(QJsonDocument(logs.toJson()).toJson()).object();
    const BackupLogPage logsBack = BackupLogPage::fromJson(logJson);
    QCOMPARE(logsBack.toJson(), logs.toJson());
    QCOMPARE(logsBack.list.at(0).text, QStringLiteral("备份失败"));

    BackupRecordView view;
    view.id = 5;
    view.pid = 2;
    view.dbName = QStringLiteral("db1");
    view.dbIndex = 2;
    // 6000000000 needs more than 32 bits, so this field must round-trip as a 64-bit value.
    view.dbFileSize = 6000000000LL;
    view.dbFilePath = QStringLiteral("/b/db1.bak");
    view.db7zFileSize = 123;
    view.db7zFilePath = QStringLiteral("/b/db1_bak.7z");
    view.dbFileHashType = 2;
    view.dbFileHashValue = QStringLiteral("ab");
    view.dbFileHashType2 = 1;
    view.dbFileHashValue2 = QStringLiteral("cd");
    view.dbStage = 140;
    view.uploadTries = 1;
    view.uploadUrl = QStringLiteral("ftp://127.0.0.1/db1_bak.7z");
    view.uploadStatus = 1;
    view.uploadMessage = QStringLiteral("m");
    view.createdTime = 1700000000;
    view.updatedTime = 1700000001;
    view.name = QStringLiteral("nightly");
    view.trigger = 0;
    view.compress = 1;
    view.dbCounter = 2;
    view.scheduleRemark = QStringLiteral("r");
    view.backupTime = 1699999999;
    // The view writes 25 keys and its BackupRecordEntity base writes 19, so the view adds six keys
    // of its own.
    QCOMPARE(view.toJson().size(), 25);
    QCOMPARE(static_cast<const BackupRecordEntity &>(view).toJson().size(), 19);

    BackupRecordViewPage records;
    // A default-built view is included to check that its defaults, dbIndex 1 and trigger 1,
    // survive the round trip.
    records.list = { view, BackupRecordView() };
    const BackupRecordViewPage recordsBack = BackupRecordViewPage::fromJson(records.toJson());
    QCOMPARE(recordsBack.toJson(), records.toJson());
    QCOMPARE(recordsBack.list.at(1).dbIndex, 1);
    QCOMPARE(recordsBack.list.at(1).trigger, 1);
}

void TestRecords::pageAnswerWithoutArrayListHasNoRows()
{
    // A page without a "list" array still reads its scalar fields.
    const BackupLogPage noList = BackupLogPage::fromJson(parse(R"({"pageSize": 5, "records": 9})"));
    QVERIFY(noList.list.isEmpty());
    QCOMPARE(noList.pageSize, 5);
    QCOMPARE(noList.records, qint64(9));
    // A "list" that is an object rather than an array yields no rows.
    QVERIFY(BackupRecordViewPage::fromJson(parse(R"({"list": {"id": 1}})")).list.isEmpty());

    const BackupRecordViewPage mixed
        = BackupRecordViewPage::fromJson(parse(R"({"list": [7, {"id": 3, "dbIndex": 4}]})"));
    QCOMPARE(mixed.list.size(), 2);
    QCOMPARE(mixed.list.at(0).id, qint64(0));
    QCOMPARE(mixed.list.at(0).dbIndex, 0);
    QCOMPARE(mixed.list.at(0).trigger, 0);
    QCOMPARE(mixed.list.at(1).dbIndex, 4);
}

void TestRecords::codeTablesShowTheirTexts_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    // Codes with no entry, such as stages 0 and 70, level 0 and hash types 0 and 3, show a
    // fallback text.
    QTest::newRow("stage 20") << dbStageText(20) << QStringLiteral("备份失败");
    QTest::newRow("stage 30") << dbStageText(30) << QStringLiteral("备份成功-等待后续");
    QTest::newRow("stage 110") << dbStageText(110) << QStringLiteral("准备上传失败");
    QTest::newRow("stage 150") << dbStageText(150) << QStringLiteral("上传失败");
    QTest::newRow("stage 0") << dbStageText(0) << QStringLiteral("未知");
    QTest::newRow("stage 70") << dbStageText(70) << QStringLiteral("未知");
    QTest::newRow("level 20") << logLevelText(20) << QStringLiteral("INFO");
    QTest::newRow("level 50") << logLevelText(50) << QStringLiteral("FATAL");
    QTest::newRow("level 0") << logLevelText(0) << QStringLiteral("UNKNOWN");
    QTest::newRow("hash 1") << fileHashTypeText(1) << QStringLiteral("md5");
    QTest::newRow("hash 2") << fileHashTypeText(2) << QStringLiteral("sha256");
    QTest::newRow("hash 0") << fileHashTypeText(0) << QStringLiteral("-");
    QTest::newRow("hash 3") << fileHashTypeText(3) << QStringLiteral("-");
}

void TestRecords::codeTablesShowTheirTexts()
{
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
}

void TestRecords::metaTypesAreRegistered()
{
    // Registration must come before the names can be resolved through QMetaType::type.
    registerSharedMetaTypes();
    for (const char *name : { "ScheduleItem", "BackupRecordView", "SqlOrderType", "CPageParam" })
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    ScheduleItem item;
    item.setName(QStringLiteral("x"));
    item.markRemoved();
    // A round trip through QVariant copies the item, so the removal state is dropped, just as with
    // the copy constructor.
    const ScheduleItem fromVariant = QVariant::fromValue(item).value<ScheduleItem>();
    QCOMPARE(fromVariant.name(), QStringLiteral("x"));
    QVERIFY(!fromVariant.removed());
}

void TestRecords::readersSurviveGarbage()
{
    // Every reader accepts any object; values of every kind under every key.
    const QList<QByteArray> literals = { "null", "true", "-1", "1e308", "\"x\"", "[]", "{}",
        "[{\"id\": 1}]", "-9223372036854775809", "0.5" };
    // Keys are collected from each record's own toJson, plus "list" for the page readers, so every
    // field reader is reached.
    const QStringList keys = ScheduleItem().toJson().keys() + BackupRecordView().toJson().keys()
        + CPageParam().toJson().keys() + MsSqlSetting().toJson().keys()
        + FtpSetting().toJson().keys() + QStringList { QStringLiteral("list") };
    // The fixed seed 7 rebuilds the same 300 objects on every run.
    QRandomGenerator random(7);
    for (int round = 0; round < 300; ++round) {
        QJsonObject object;
        for (const QString &key : keys) {
            // Each key appears in about half of the objects, with a value drawn from the literals
            // above.
            if (random.bounded(2))
                object.insert(key, literal(literals.at(random.bounded(literals.size()))));
        }
        // The results are discarded; each reader and writer only has to complete on every object.
        ScheduleItem { object }.toJson();
        MsSqlSetting { object }.toJson();
        FtpSetting { object }.toJson();
        BackupLogPage::fromJson(object).toJson();
        BackupRecordViewPage::fromJson(object).toJson();
    }
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
