/*
 * Integration tests for the ScheduleRecord singleton on a real SQLite file. Before each test
 * function, init gives the store a new temporary folder and path, and the store creates its schema
 * there. The tests then drive its insert, update, page, delete and failure paths, while a
 * DirectConnection seeds or reads the same file and a LogCapture checks the exact log lines. The
 * store holds one path at a time, so every helper writes to m_path, and init must run before any
 * of them. The _data and test function pairs cover page windows, ordering, hash types and refused
 * page requests.
 */
#include "randomtext.h"
#include "schedulerecord.h"
#include "storefixture.h"
#include "storerelations.h"
#include "timetext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The record store on a real SQLite file in a temporary folder, one fresh file per test.
class TestScheduleRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // schema
    void firstStartCreatesTheSchemaSilently();
    void secondStartChangesNothing();
    void viewColumnsComeInTheirOrder();

    // writes
    void insertsStoreTheirValuesUnchanged();
    void entityInsertTakesCompressedDefaults();
    void logInsertKeepsItsOwnTimestamp();
    void stageUpdateInTheSameSecondTakesEffect();
    void stageUpdateSkipsRowsFromTheFuture();
    void updatesOfMissingRowsSucceedAndChangeNothing();
    void uploadedAndCompressedUpdates();
    void hashUpdates_data();
    void hashUpdates();

    // pages
    void pageWindows_data();
    void pageWindows();
    void pageRequestsRefusedBeforeAnyStatement_data();
    void pageRequestsRefusedBeforeAnyStatement();
    void clientLogFilterMatchesTheEquivalentSql();
    void doubledQuoteMatchesOneApostrophe();
    void logOrdering_data();
    void logOrdering();
    void recordPageFiltersAndOrdersByBackupTime();
    void wholeTableInOnePage();

    // deletes
    void logDeleteCountsMissingIds();
    void recordViewDeleteSkipsMissingEntities();
    void recordViewDeleteRemovesTheEmptiedRun();
    void longIdListsAreDeletedWhole();
    void deleteThatFailsPartWayLeavesEveryRow_data();
    void deleteThatFailsPartWayLeavesEveryRow();

    // failures
    void unwritableFolderStopsSchemaAndFailsEveryOperation();
    void missingTableFailsWithItsLogLines();
    void failingSchemaStatementIsLoggedAndIgnored();
    void listReaderReportsTheDriverError();
    void countNeedsExactlyOneRow();
    void connectionNamesInUseAreNeverTaken();

private:
    // Inserts one run through the store and then entities rows named db0, db1 and so on at stage
    // 30, writing each new entity id into entityIds. The array must have room for entities ids,
    // and the run's id is returned.
    qint64 addRun(const QString &name, qint64 *entityIds, int entities);
    // Many entity rows at once, written directly: their ids in order, and the run's id.
    qint64 addLargeRun(int entities, QList<qint64> &entityIds);
    // Writes rows directly with ids 1..rows in an empty table: row i has timestamp 1000000 + i,
    // level (i % 5 + 1) * 10 and text "line i".
    void fillLog(int rows);

    // Owned here so cleanup can delete the folder, and with it the database file, after each test
    // function.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // The singleton is not owned by the test; the same object serves every test function.
    ScheduleRecord *m_store = nullptr;
};

void TestScheduleRecord::initTestCase()
{
    // Static so the folder outlives every test function. The variable is set before the first
    // instance() call.
    static QTemporaryDir root;
    qputenv("CORVANE_SYSTEM_ROOT", root.path().toUtf8());
    m_store = ScheduleRecord::instance();
    // A second instance() call must return the same object.
    QCOMPARE(ScheduleRecord::instance(), m_store);
}

void TestScheduleRecord::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("storage_db1.sqlite3");
    // The file does not exist yet, so the store creates it along with its schema.
    m_store->setDatabasePath(m_path);
}

void TestScheduleRecord::cleanup()
{
    // Deleting the folder removes the file; the store keeps the stale path until the next init
    // replaces it.
    m_dir.reset();
}

qint64 TestScheduleRecord::addRun(const QString &name, qint64 *entityIds, int entities)
{
    BackupRecord run;
    run.name = name;
    run.params = "a,b";
    run.dbCounter = entities;
    // dbCounter is set to the entity count. The returned id becomes each entity's pid.
    const qint64 pid = m_store->insertDataAsBackupRecord(run);
    for (int i = 0; i < entities; ++i) {
        BackupRecordEntity entity;
        entity.pid = pid;
        entity.dbName = QStringLiteral("db%1").arg(i);
        // dbIndex counts from 1 while names count from 0, so entity i is db<i> with index i + 1.
        entity.dbIndex = i + 1;
        entity.dbStage = 30;
        entityIds[i] = m_store->insertDataAsBackupRecordEntity(entity);
    }
    return pid;
}

// Rows i = 0..n-1 with timestamp 1000000 + i, level 10..50 cycling and text "line i".
qint64 TestScheduleRecord::addLargeRun(int entities, QList<qint64> &entityIds)
{
    // Uses its own connection name, so this works while the calling test already holds a
    // connection named "direct".
    DirectConnection db(m_path, QStringLiteral("large"));
    db.exec("insert into my_backup_record (type, dbCounter, dbSuccessed, dbFailed, createdTime, "
            "updatedTime) values (1, 0, 0, 0, 1, 1)");
    // max(id) is the run just inserted, since no other row is written between the two statements.
    const qint64 pid = db.scalar("select max(id) from my_backup_record").toLongLong();
    // The recursive CTE yields i = 1..entities, so all entity rows go in with one statement. With
    // entities 700, dbIndex runs from 1 to 700, all at stage 30 under the new pid.
    db.exec(QStringLiteral(
        "insert into my_backup_record_entity (pid, dbIndex, dbFileSize, dbFileHashType, "
        "dbFileHashType2, dbStage, uploadTries, uploadStatus, createdTime, updatedTime) "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < %2) "
        "select %1, i, 0, 0, 0, 30, 0, 0, 1, 1 from n")
                .arg(pid)
                .arg(entities));
    // Ids are read back in ascending order and appended, so the list grows across repeated calls.
    for (const QVariant &id : db.column(QStringLiteral(
             "select id from my_backup_record_entity where pid = %1 order by id")
                                            .arg(pid)))
        entityIds << id.toLongLong();
    return pid;
}

void TestScheduleRecord::fillLog(int rows)
{
    DirectConnection db(m_path);
    // One transaction around the loop, so even 70000 inserts commit once instead of once per row.
    QVERIFY(db.exec("begin"));
    for (int i = 0; i < rows; ++i) {
        QVERIFY(db.exec(QStringLiteral("insert into my_backup_log (level, timestamp, text, error) "
                                       "values (%1, %2, 'line %3', '')")
                            .arg((i % 5 + 1) * 10)
                            .arg(1000000 + i)
                            .arg(i)));
    }
    QVERIFY(db.exec("commit"));
}

void TestScheduleRecord::firstStartCreatesTheSchemaSilently()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("storage_db1.sqlite3");
    // A path of its own, not m_path, so the file is surely absent before the store opens it.
    QVERIFY(!QFile::exists(path));
    // The capture starts before setDatabasePath, so any line logged while the schema is created
    // would show up; there must be none.
    LogCapture log;
    m_store->setDatabasePath(path);
    QCOMPARE(log.lines(), QStringList());
    QVERIFY(QFile::exists(path));

    DirectConnection db(path);
    const QVariantList tables = db.column(
        "select name from sqlite_master where type = 'table' and name like 'my_%' order by name");
    QCOMPARE(
        tables, (QVariantList { "my_backup_log", "my_backup_record", "my_backup_record_entity" }));
    QCOMPARE(db.column("select name from sqlite_master where type = 'view'"),
        QVariantList { "my_backup_record_view" });
    // sql is not null drops the indexes SQLite creates on its own for constraints. order by 1
    // sorts by the table.index text.
    const QVariantList indexes = db.column("select tbl_name || '.' || name from sqlite_master "
                                           "where type = 'index' and sql is not null order by 1");
    QCOMPARE(indexes,
        (QVariantList { "my_backup_log.idx_level", "my_backup_log.idx_level_timestamp",
            "my_backup_log.idx_timestamp", "my_backup_record.idx_createdTime",
            "my_backup_record.idx_name", "my_backup_record_entity.idx_dbname",
            "my_backup_record_entity.idx_entity_createdTime",
            "my_backup_record_entity.idx_uploadStatus", "my_backup_record_entity.pid" }));
}

void TestScheduleRecord::secondStartChangesNothing()
{
    // A row written before reopening must survive, which shows the second start neither drops nor
    // recreates the tables.
    m_store->appendLog(20, "kept");
    const auto schema = [this] {
        DirectConnection db(m_path);
        // type, name and sql are joined per object, so any change in an object's definition
        // changes the list.
        return db.column("select type || name || sql from sqlite_master order by name");
    };
    const QVariantList before = schema();
    LogCapture log;
    m_store->setDatabasePath(m_path);
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(schema(), before);
    DirectConnection db(m_path);
    QCOMPARE(db.scalar("select text from my_backup_log").toString(), QString("kept"));
}

void TestScheduleRecord::viewColumnsComeInTheirOrder()
{
    DirectConnection db(m_path);
    QStringList names;
    for (const QVariant &v :
        db.column("select name from pragma_table_info('my_backup_record_view')"))
        names << v.toString();
    QStringList expected = { "id", "pid", "name", "trigger", "compress", "dbCounter",
        "scheduleRemark", "backupTime", "dbName", "dbIndex", "dbFileSize", "dbFilePath",
        "db7zFileSize", "db7zFilePath", "dbFileHashType", "dbFileHashValue", "dbFileHashType2",
        "dbFileHashValue2", "dbStage", "uploadTries", "uploadUrl", "uploadStatus", "uploadMessage",
        "createdTime", "updatedTime" };
    QCOMPARE(names, expected);
    // The page queries accept exactly these columns.
    QCOMPARE(StoreRelations::recordViewColumns(), expected);
}

void TestScheduleRecord::insertsStoreTheirValuesUnchanged()
{
    // Apostrophe, percent sign, non-ASCII text and SQL comment markers in one string. Every field
    // that holds it must read back unchanged.
    const QString awkward = QString::fromUtf8("it's 100% 备份 -- ; /* x */");
    BackupRecord run;
    // id, type, dbSuccessed and both times are set to values the store replaces, which the end of
    // the test checks.
    run.id = 77;
    run.type = 9;
    run.name = awkward;
    run.params = "db1,db2";
    run.trigger = 0;
    run.compress = 1;
    run.dbCounter = 2;
    run.dbSuccessed = 5;
    run.dbFailed = 1;
    run.scheduleId = "sid";
    run.scheduleRemark = awkward + "remark";
    run.createdTime = 1;
    run.updatedTime = 2;

    // before and after bracket the insert calls, so the store's own timestamps can be checked
    // without knowing the exact second.
    const qint64 before = currentSecsSinceEpoch();
    const qint64 pid = m_store->insertDataAsBackupRecord(run);
    QVERIFY(pid > 0);
    QVERIFY(pid != 77);

    BackupRecordEntity entity;
    entity.pid = pid;
    entity.dbName = awkward;
    entity.dbIndex = 2;
    // 5000000000 does not fit in 32 bits, so reading it back shows dbFileSize keeps 64-bit width.
    entity.dbFileSize = 5000000000LL;
    entity.dbFilePath = QString::fromUtf8("/bak/数据_1.bak");
    entity.dbFileHashType = 1;
    entity.dbFileHashValue = "abc";
    entity.dbFileHashType2 = 2;
    entity.dbFileHashValue2 = "def";
    entity.dbStage = 30;
    entity.uploadTries = 3;
    entity.uploadUrl = "ftp://h/it's%20x";
    entity.uploadStatus = 0;
    entity.uploadMessage = awkward;
    const qint64 id = m_store->insertDataAsBackupRecordEntity(entity);
    QVERIFY(id > 0);
    const qint64 after = currentSecsSinceEpoch();

    QList<BackupRecordView> rows;
    QString error;
    QVERIFY(m_store->selectListDataAsBackupRecordView(
        "select * from my_backup_record_view", {}, rows, error));
    QCOMPARE(rows.size(), 1);
    const BackupRecordView &v = rows.first();
    QCOMPARE(v.id, id);
    QCOMPARE(v.pid, pid);
    QCOMPARE(v.name, awkward);
    QCOMPARE(v.trigger, 0);
    QCOMPARE(v.compress, 1);
    QCOMPARE(v.dbCounter, 2);
    QCOMPARE(v.scheduleRemark, awkward + "remark");
    // backupTime in the view comes from the run's creation time, which the store sets, not from
    // the caller's createdTime of 1.
    QVERIFY(v.backupTime >= before && v.backupTime <= after);
    QCOMPARE(v.dbName, awkward);
    QCOMPARE(v.dbIndex, 2);
    QCOMPARE(v.dbFileSize, 5000000000LL);
    QCOMPARE(v.dbFilePath, entity.dbFilePath);
    QCOMPARE(v.dbFileHashType, 1);
    QCOMPARE(v.dbFileHashValue, QString("abc"));
    QCOMPARE(v.dbFileHashType2, 2);
    QCOMPARE(v.dbFileHashValue2, QString("def"));
    QCOMPARE(v.dbStage, 30);
    QCOMPARE(v.uploadTries, 3);
    QCOMPARE(v.uploadUrl, entity.uploadUrl);
    QCOMPARE(v.uploadMessage, awkward);
    QVERIFY(v.createdTime >= before && v.createdTime <= after);
    // A new entity has equal created and updated times.
    QCOMPARE(v.updatedTime, v.createdTime);

    // The run's id, type, success count and times are the store's own.
    DirectConnection db(m_path);
    // The run arrived with type 9, dbSuccessed 5 and times 1 and 2. The store wrote type 1, 0
    // successes and equal times, while dbFailed, scheduleId and params kept the caller's values.
    QCOMPARE(db.scalar("select type from my_backup_record").toInt(), 1);
    QCOMPARE(db.scalar("select dbSuccessed from my_backup_record").toInt(), 0);
    QCOMPARE(db.scalar("select dbFailed from my_backup_record").toInt(), 1);
    QCOMPARE(db.scalar("select scheduleId from my_backup_record").toString(), QString("sid"));
    QCOMPARE(db.scalar("select params from my_backup_record").toString(), QString("db1,db2"));
    QVERIFY(db.scalar("select createdTime = updatedTime from my_backup_record").toBool());
}

void TestScheduleRecord::entityInsertTakesCompressedDefaults()
{
    BackupRecordEntity entity;
    // No run with id 4 exists, yet the insert still succeeds.
    entity.pid = 4;
    // The compressed size and path given here are dropped: the row reads back 0 and an empty path,
    // and dbIndex 1 though none was set here.
    entity.db7zFileSize = 99;
    entity.db7zFilePath = "ignored.7z";
    const qint64 id = m_store->insertDataAsBackupRecordEntity(entity);
    QVERIFY(id > 0);
    QList<BackupRecordEntity> rows;
    QString error;
    QVERIFY(m_store->selectListDataAsBackupRecordEntity(
        "select * from my_backup_record_entity where id = ?", { id }, rows, error));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().db7zFileSize, 0);
    QCOMPARE(rows.first().db7zFilePath, QString());
    QCOMPARE(rows.first().dbIndex, 1);
    QCOMPARE(rows.first().pid, 4);
}

void TestScheduleRecord::logInsertKeepsItsOwnTimestamp()
{
    BackupLog line(40, "disk full", "errno 28");
    // insertDataAsBackupLog keeps the caller's timestamp, while appendLog below stamps the current
    // time and leaves error empty.
    line.timestamp = 1234567890;
    m_store->insertDataAsBackupLog(line);
    const qint64 before = currentSecsSinceEpoch();
    m_store->appendLog(20, QString::fromUtf8("备份完成 it's"));
    const qint64 after = currentSecsSinceEpoch();

    QList<BackupLog> rows;
    QString error;
    QVERIFY(m_store->selectListDataAsBackupLog(
        "select * from my_backup_log order by id", {}, rows, error));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].level, 40);
    QCOMPARE(rows[0].timestamp, 1234567890);
    QCOMPARE(rows[0].text, QString("disk full"));
    QCOMPARE(rows[0].error, QString("errno 28"));
    QVERIFY(rows[0].id > 0);
    QCOMPARE(rows[1].level, 20);
    QVERIFY(rows[1].timestamp >= before && rows[1].timestamp <= after);
    QCOMPARE(rows[1].text, QString::fromUtf8("备份完成 it's"));
    QCOMPARE(rows[1].error, QString());
    QVERIFY(rows[1].id > rows[0].id);
}

void TestScheduleRecord::stageUpdateInTheSameSecondTakesEffect()
{
    qint64 ids[1];
    addRun("r", ids, 1);
    // The second update falls in the same second as the first and must still apply. With the next
    // test, this shows that only rows stamped later than the update are skipped.
    QVERIFY(m_store->updateEntityStage(ids[0], 110, "hand-off failed"));
    QVERIFY(m_store->updateEntityStage(ids[0], 150, "refused"));
    DirectConnection db(m_path);
    QCOMPARE(
        db.scalar("select dbStage || ':' || uploadMessage from my_backup_record_entity").toString(),
        QString("150:refused"));
}

void TestScheduleRecord::stageUpdateSkipsRowsFromTheFuture()
{
    qint64 ids[1];
    addRun("r", ids, 1);
    {
        DirectConnection db(m_path);
        // Stamps the row an hour ahead. The store's update still returns true but leaves dbStage
        // at 30.
        QVERIFY(db.exec(QStringLiteral("update my_backup_record_entity set updatedTime = %1")
                            .arg(currentSecsSinceEpoch() + 3600)));
    }
    QVERIFY(m_store->updateEntityStage(ids[0], 150, "late"));
    DirectConnection db(m_path);
    QCOMPARE(db.scalar("select dbStage from my_backup_record_entity").toInt(), 30);
}

void TestScheduleRecord::updatesOfMissingRowsSucceedAndChangeNothing()
{
    qint64 ids[1];
    addRun("r", ids, 1);
    LogCapture log;
    // No row has id ids[0] + 100. Updates that match no row return true and log nothing.
    QVERIFY(m_store->updateEntityStage(ids[0] + 100, 150, "x"));
    QVERIFY(m_store->updateEntityUploaded(ids[0] + 100, 140, "ftp://x"));
    QVERIFY(m_store->updateEntityCompressed(ids[0] + 100, 50, "x.7z", 5, 0, ""));
    QVERIFY(m_store->updateEntityHash(ids[0] + 100, "md5", "00", 1));
    QCOMPARE(log.lines(), QStringList());
    DirectConnection db(m_path);
    // dbStage 30, uploadStatus 0, db7zFileSize 0 and an empty hash value join to "3000", the
    // untouched values from addRun.
    QCOMPARE(db.scalar("select dbStage || uploadStatus || db7zFileSize || dbFileHashValue "
                       "from my_backup_record_entity")
                 .toString(),
        QString("3000"));
}

void TestScheduleRecord::uploadedAndCompressedUpdates()
{
    qint64 ids[1];
    addRun("r", ids, 1);
    // Stage 50 records the compressed file, its size and its second hash. Stage 140 records the
    // upload, and the store itself sets uploadStatus 1 and uploadMessage "ok".
    QVERIFY(m_store->updateEntityCompressed(ids[0], 50, "/bak/a_bak.7z", 4096, 2, "ff"));
    QVERIFY(m_store->updateEntityUploaded(ids[0], 140, "ftp://host/a_bak.7z"));

    QList<BackupRecordEntity> rows;
    QString error;
    QVERIFY(m_store->selectListDataAsBackupRecordEntity(
        "select * from my_backup_record_entity", {}, rows, error));
    const BackupRecordEntity &e = rows.first();
    QCOMPARE(e.dbStage, 140);
    QCOMPARE(e.db7zFilePath, QString("/bak/a_bak.7z"));
    QCOMPARE(e.db7zFileSize, 4096);
    QCOMPARE(e.dbFileHashType2, 2);
    QCOMPARE(e.dbFileHashValue2, QString("ff"));
    QCOMPARE(e.uploadStatus, 1);
    QCOMPARE(e.uploadUrl, QString("ftp://host/a_bak.7z"));
    QCOMPARE(e.uploadMessage, QString("ok"));
}

void TestScheduleRecord::hashUpdates_data()
{
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("expected"); // type, value, type2, value2

    // which 2 writes the second type and value pair; any other which writes the first. The stored
    // type is 1 for "md5" and 2 for "sha256" and for "MD5" in capitals, so md5 with which 1 gives
    // "1|d|0|".
    QTest::newRow("md5 of the backup file") << "md5" << 1 << "1|d|0|";
    QTest::newRow("MD5 in capitals counts as sha256") << "MD5" << 1 << "2|d|0|";
    QTest::newRow("sha256 of the compressed file") << "sha256" << 2 << "0||2|d";
    QTest::newRow("md5 of the compressed file") << "md5" << 2 << "0||1|d";
    QTest::newRow("any other which is the backup file") << "sha256" << 7 << "2|d|0|";
}

void TestScheduleRecord::hashUpdates()
{
    QFETCH(QString, typeName);
    QFETCH(int, which);
    QFETCH(QString, expected);

    qint64 ids[1];
    addRun("r", ids, 1);
    QVERIFY(m_store->updateEntityHash(ids[0], typeName, "d", which));
    DirectConnection db(m_path);
    QCOMPARE(db.scalar("select dbFileHashType || '|' || dbFileHashValue || '|' || "
                       "dbFileHashType2 || '|' || dbFileHashValue2 from my_backup_record_entity")
                 .toString(),
        expected);
}

void TestScheduleRecord::pageWindows_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("pageNo");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qint64>("records");
    QTest::addColumn<qint64>("pages");
    QTest::addColumn<QList<qint64>>("timestamps"); // first and last row of the answer

    // 25 rows, timestamps 1000000..1000024, ordered by timestamp ascending.
    QTest::newRow("first page") << 10 << 1 << "" << qint64(25) << qint64(3)
                                << QList<qint64> { 1000000, 1000009 };
    QTest::newRow("middle page") << 10 << 2 << "" << qint64(25) << qint64(3)
                                 << QList<qint64> { 1000010, 1000019 };
    QTest::newRow("short last page")
        << 10 << 3 << "" << qint64(25) << qint64(3) << QList<qint64> { 1000020, 1000024 };
    // Page numbers below 1 are answered with page 1's rows, while the page echoes the requested
    // number, as pageWindows checks.
    QTest::newRow("page 0 is the first")
        << 10 << 0 << "" << qint64(25) << qint64(3) << QList<qint64> { 1000000, 1000009 };
    QTest::newRow("negative page is the first")
        << 10 << -4 << "" << qint64(25) << qint64(3) << QList<qint64> { 1000000, 1000009 };
    // 25 rows at 10 per page give ceil(25 / 10) = 3 pages, so page 99 is answered with page 3,
    // rows 1000020..1000024.
    QTest::newRow("past the end gives the last page")
        << 10 << 99 << "" << qint64(25) << qint64(3) << QList<qint64> { 1000020, 1000024 };
    // 25 / 5 is exactly 5 pages, with no extra empty page.
    QTest::newRow("exact multiple")
        << 5 << 5 << "" << qint64(25) << qint64(5) << QList<qint64> { 1000020, 1000024 };
    // With no matching rows, records and pages are 0 and the list is empty for any page number.
    QTest::newRow("no matching rows")
        << 10 << 1 << "level = 99" << qint64(0) << qint64(0) << QList<qint64> {};
    QTest::newRow("no matching rows, page past the end")
        << 10 << 7 << "timestamp >= 2000000" << qint64(0) << qint64(0) << QList<qint64> {};
    // Rows at or after 1000020 are i = 20..24, with levels 10, 20, 30, 40 and 50, so only 1000020
    // matches. Page 2 of size 2 lies past the single page, so page 1's row comes back.
    QTest::newRow("filtered") << 2 << 2 << "timestamp >= 1000020 and level = 10" << qint64(1)
                              << qint64(1) << QList<qint64> { 1000020, 1000020 };
}

void TestScheduleRecord::pageWindows()
{
    QFETCH(int, pageSize);
    QFETCH(int, pageNo);
    QFETCH(QString, filter);
    QFETCH(qint64, records);
    QFETCH(qint64, pages);
    QFETCH(QList<qint64>, timestamps);

    fillLog(25);
    CPageParam request;
    request.pageSize = pageSize;
    request.pageNo = pageNo;
    request.filter = filter;
    request.orderField = "timestamp";
    request.orderType = SqlOrderType::Asc;
    BackupLogPage page;
    QVERIFY(m_store->selectPageDataAsBackupLog(request, page));
    // The answer echoes the requested size and number, not the ones actually used.
    QCOMPARE(page.pageSize, pageSize);
    QCOMPARE(page.pageNo, pageNo);
    QCOMPARE(page.records, records);
    QCOMPARE(page.pages, pages);
    if (timestamps.isEmpty()) {
        QVERIFY(page.list.isEmpty());
    } else {
        QCOMPARE(page.list.first().timestamp, timestamps.first());
        QCOMPARE(page.list.last().timestamp, timestamps.last());
        // Timestamps are consecutive, so the expected row count follows from the first and last:
        // 1000024 - 1000020 + 1 = 5.
        QCOMPARE(page.list.size(), int(timestamps.last() - timestamps.first() + 1));
    }
}

void TestScheduleRecord::pageRequestsRefusedBeforeAnyStatement_data()
{
    QTest::addColumn<bool>("logPage");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("orderField");

    // A page size of 0 or less is refused, not replaced by a default.
    QTest::newRow("page size 0") << true << 0 << ""
                                 << "";
    QTest::newRow("negative page size") << false << -1 << ""
                                        << "";
    QTest::newRow("filter with or") << true << 10 << "level = 1 or 1=1"
                                    << "";
    QTest::newRow("filter with a second statement")
        << true << 10 << "level = 1; drop table my_backup_log"
        << "";
    QTest::newRow("keyword piece on the record page")
        << false << 10 << " backupTime >= 1 and text like '%%a%%'"
        << "";
    // The order field must name one of the relation's columns. rowid, a field with a direction
    // word, and a log column on the record page are all refused.
    QTest::newRow("order by rowid") << true << 10 << ""
                                    << "rowid";
    QTest::newRow("order field with a space") << true << 10 << ""
                                              << "timestamp desc";
    QTest::newRow("order field with an injection") << false << 10 << ""
                                                   << "id; drop table my_backup_record";
    QTest::newRow("log column on the record page") << false << 10 << ""
                                                   << "level";
}

void TestScheduleRecord::pageRequestsRefusedBeforeAnyStatement()
{
    QFETCH(bool, logPage);
    QFETCH(int, pageSize);
    QFETCH(QString, filter);
    QFETCH(QString, orderField);

    // Without the file, any connection would create it again: its absence afterwards shows
    // that nothing was opened, let alone run.
    QVERIFY(QFile::remove(m_path));
    CPageParam request;
    request.pageSize = pageSize;
    request.filter = filter;
    request.orderField = orderField;
    // There is no log line either, because the refusal comes from checking the request and not
    // from a failed statement.
    LogCapture log;
    if (logPage) {
        BackupLogPage page;
        QVERIFY(!m_store->selectPageDataAsBackupLog(request, page));
    } else {
        BackupRecordViewPage page;
        QVERIFY(!m_store->selectPageDataAsBackupRecordView(request, page));
    }
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(log.lines(), QStringList());
}

void TestScheduleRecord::clientLogFilterMatchesTheEquivalentSql()
{
    fillLog(200);
    // Its current-time timestamp is far above 1000050 and its level is 40, so it is the one row
    // meeting all three pieces; no filled row contains "timeout".
    m_store->appendLog(40, "TIMEOUT while writing"); // LIKE ignores ASCII letter case
    const QString filter = " timestamp >= 1000050 and level = 40 and text like '%%timeout%%'";
    CPageParam request;
    request.pageSize = 1000;
    request.filter = filter;
    BackupLogPage page;
    QVERIFY(m_store->selectPageDataAsBackupLog(request, page));

    DirectConnection db(m_path);
    // The same text run directly as SQL is the reference. The store's bound version must select
    // the same ids in the same order.
    QVariantList expected = db.column("select id from my_backup_log where " + filter);
    QVariantList got;
    for (const BackupLog &row : page.list)
        got << row.id;
    QCOMPARE(got, expected);
    QCOMPARE(page.records, qint64(expected.size()));
    QCOMPARE(got.size(), 1);

    request.filter = " timestamp >= 1000050 and level = 40 and text like '%%line 1%%'";
    // page is reset to a new BackupLogPage in the call, so no rows from the previous answer
    // remain.
    QVERIFY(m_store->selectPageDataAsBackupLog(request, page = BackupLogPage()));
    QCOMPARE(page.records,
        db.scalar("select count(*) from my_backup_log where" + request.filter).toLongLong());
    QVERIFY(page.records > 0);
}

void TestScheduleRecord::doubledQuoteMatchesOneApostrophe()
{
    m_store->appendLog(20, "it's done");
    m_store->appendLog(20, "its done");
    CPageParam request;
    // '' in the filter stands for one apostrophe, so "it's done" matches and "its done" does not.
    request.filter = "text like '%it''s%'";
    BackupLogPage page;
    QVERIFY(m_store->selectPageDataAsBackupLog(request, page));
    QCOMPARE(page.list.size(), 1);
    QCOMPARE(page.list.first().text, QString("it's done"));
}

void TestScheduleRecord::logOrdering_data()
{
    QTest::addColumn<QString>("orderField");
    QTest::addColumn<int>("orderType");
    QTest::addColumn<qint64>("first");

    QTest::newRow("timestamp ascending") << "timestamp" << 0 << qint64(1000000);
    QTest::newRow("timestamp descending") << "timestamp" << 1 << qint64(1000009);
    // orderType 0 ascends; 1 and any other value, here 5, descend. The field name matches
    // regardless of case.
    QTest::newRow("any other order type descends") << "TimeStamp" << 5 << qint64(1000009);
}

void TestScheduleRecord::logOrdering()
{
    QFETCH(QString, orderField);
    QFETCH(int, orderType);
    QFETCH(qint64, first);

    // No page size is set, and the default still returns all 10 rows on one page.
    fillLog(10);
    CPageParam request;
    request.orderField = orderField;
    request.orderType = static_cast<SqlOrderType>(orderType);
    BackupLogPage page;
    QVERIFY(m_store->selectPageDataAsBackupLog(request, page));
    QCOMPARE(page.list.size(), 10);
    QCOMPARE(page.list.first().timestamp, first);
    for (int i = 1; i < page.list.size(); ++i) {
        const qint64 step = page.list[i].timestamp - page.list[i - 1].timestamp;
        QCOMPARE(step, orderType == 0 ? qint64(1) : qint64(-1));
    }
}

void TestScheduleRecord::recordPageFiltersAndOrdersByBackupTime()
{
    // Sized for the larger run; both calls reuse the array, since only the run rows matter here.
    qint64 ids[3];
    addRun("old", ids, 2);
    addRun("new", ids, 3);
    {
        DirectConnection db(m_path);
        // createdTime is set directly so that backupTime is known: 1000 for old and 2000 for new.
        QVERIFY(db.exec("update my_backup_record set createdTime = 1000 where name = 'old'"));
        QVERIFY(db.exec("update my_backup_record set createdTime = 2000 where name = 'new'"));
    }
    CPageParam request;
    request.pageSize = 2;
    // Only the three entities of "new" pass backupTime >= 1500, giving 3 records on 2 pages of 2.
    request.filter = " backupTime >= 1500";
    request.orderField = "backupTime";
    BackupRecordViewPage page;
    QVERIFY(m_store->selectPageDataAsBackupRecordView(request, page));
    QCOMPARE(page.records, qint64(3));
    QCOMPARE(page.pages, qint64(2));
    QCOMPARE(page.list.size(), 2);
    for (const BackupRecordView &row : page.list) {
        QCOMPARE(row.name, QString("new"));
        QCOMPARE(row.backupTime, qint64(2000));
    }

    // name like 'o%' matches the two entities of "old"; backupTime >= 0 excludes no row.
    request.filter = " backupTime >= 0 and name like 'o%'";
    request.pageSize = 10;
    QVERIFY(m_store->selectPageDataAsBackupRecordView(request, page = BackupRecordViewPage()));
    QCOMPARE(page.records, qint64(2));
    QCOMPARE(page.list.first().name, QString("old"));
}

void TestScheduleRecord::wholeTableInOnePage()
{
    // 1000 rows at a page size of 1000 fill exactly one page.
    fillLog(1000);
    CPageParam request;
    request.pageSize = 1000;
    BackupLogPage page;
    QVERIFY(m_store->selectPageDataAsBackupLog(request, page));
    QCOMPARE(page.records, qint64(1000));
    QCOMPARE(page.pages, qint64(1));
    QCOMPARE(page.list.size(), 1000);
}

void TestScheduleRecord::logDeleteCountsMissingIds()
{
    fillLog(3);
    qint64 deleted = -1;
    // deleted counts all 3 ids asked for, although 999 does not exist; only rows 1 and 3 go.
    QVERIFY(m_store->deleteListDataAsBackupLog({ 1, 999, 3 }, &deleted));
    QCOMPARE(deleted, qint64(3));
    DirectConnection db(m_path);
    QCOMPARE(db.column("select id from my_backup_log"), QVariantList { 2 });

    // An empty list fails and sets the count to 0.
    QVERIFY(!m_store->deleteListDataAsBackupLog({}, &deleted));
    QCOMPARE(deleted, qint64(0));
    // The count pointer may be left out.
    QVERIFY(m_store->deleteListDataAsBackupLog({ 2 }));
}

void TestScheduleRecord::recordViewDeleteSkipsMissingEntities()
{
    qint64 ids[1];
    addRun("r", ids, 1);
    qint64 deleted = -1;
    // Record view deletes count only entities that exist: two missing ids give false and 0, unlike
    // the log delete.
    QVERIFY(!m_store->deleteListDataAsBackupRecordView({ ids[0] + 1, ids[0] + 2 }, &deleted));
    QCOMPARE(deleted, qint64(0));
    QVERIFY(!m_store->deleteListDataAsBackupRecordView({}, &deleted));
    QCOMPARE(deleted, qint64(0));
}

void TestScheduleRecord::recordViewDeleteRemovesTheEmptiedRun()
{
    qint64 a[2];
    qint64 b[1];
    const qint64 runA = addRun("a", a, 2);
    const qint64 runB = addRun("b", b, 1);
    DirectConnection db(m_path);

    qint64 deleted = 0;
    QVERIFY(m_store->deleteListDataAsBackupRecordView({ a[0] }, &deleted));
    QCOMPARE(deleted, qint64(1));
    // The run still has an entity row, so it stays.
    QCOMPARE(
        db.column("select id from my_backup_record order by id"), (QVariantList { runA, runB }));

    // 12345 does not exist and is not counted, so deleted is 2. Removing a[1] and b[0] leaves both
    // runs with no entities, so both run rows go as well.
    QVERIFY(m_store->deleteListDataAsBackupRecordView({ a[1], 12345, b[0] }, &deleted));
    QCOMPARE(deleted, qint64(2));
    QCOMPARE(db.column("select id from my_backup_record"), QVariantList());
    QCOMPARE(db.column("select id from my_backup_record_entity"), QVariantList());
}

// Far more ids than one statement may bind: the pieces must add up to the whole list.
void TestScheduleRecord::longIdListsAreDeletedWhole()
{
    fillLog(70000);
    QList<qint64> logIds;
    for (qint64 id = 1; id <= 70000; ++id)
        logIds << id;
    logIds << 999999 << 5; // a missing id and a repeated one count too
    qint64 deleted = -1;
    // 70002 ids in all; deleted is 70002, because the log delete counts missing and repeated ids
    // too.
    QVERIFY(m_store->deleteListDataAsBackupLog(logIds, &deleted));
    QCOMPARE(deleted, qint64(logIds.size()));
    DirectConnection db(m_path);
    QCOMPARE(db.scalar("select count(*) from my_backup_log").toInt(), 0);

    QList<qint64> entityIds;
    QVariantList runs;
    for (int r = 0; r < 3; ++r)
        runs << addLargeRun(700, entityIds);
    QCOMPARE(entityIds.size(), 3 * 700);
    // The last run keeps one entity row, and with it its run row.
    const qint64 kept = entityIds.takeLast();
    // A repeated id and a missing one are added. The record view delete counts neither, so deleted
    // is 3 * 700 - 1 = 2099 of the 2101 ids passed.
    entityIds << entityIds.first() << 123456789;
    QVERIFY(m_store->deleteListDataAsBackupRecordView(entityIds, &deleted));
    QCOMPARE(deleted, qint64(3 * 700 - 1));
    QCOMPARE(db.column("select id from my_backup_record_entity"), QVariantList { kept });
    QCOMPARE(db.column("select id from my_backup_record"), QVariantList { runs.last() });
}

void TestScheduleRecord::deleteThatFailsPartWayLeavesEveryRow_data()
{
    QTest::addColumn<bool>("logLines");
    QTest::newRow("log lines") << true;
    QTest::newRow("record view rows") << false;
}

// A row that cannot be deleted near the end of a long list: nothing before it goes either.
void TestScheduleRecord::deleteThatFailsPartWayLeavesEveryRow()
{
    QFETCH(bool, logLines);
    const QString table = logLines ? "my_backup_log" : "my_backup_record_entity";
    QList<qint64> ids;
    if (logLines) {
        fillLog(1500);
        for (qint64 id = 1; id <= 1500; ++id)
            ids << id;
    } else {
        addLargeRun(1500, ids);
    }
    DirectConnection db(m_path);
    // raise(abort) in a before-delete trigger makes SQLite fail the statement that reaches this
    // one id, at position 1400 of 1500.
    QVERIFY(db.exec(QStringLiteral("create trigger keep before delete on %1 when old.id = %2 "
                                   "begin select raise(abort, 'kept'); end")
                        .arg(table)
                        .arg(ids.at(1400))));
    qint64 deleted = -1;
    const bool ok = logLines ? m_store->deleteListDataAsBackupLog(ids, &deleted)
                             : m_store->deleteListDataAsBackupRecordView(ids, &deleted);
    QVERIFY(!ok);
    // Even on failure the count is reset to 0, not left at -1.
    QCOMPARE(deleted, qint64(0));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from %1").arg(table)).toInt(), 1500);
    // The log variant has no runs. In the record variant, the one run stays because all its
    // entities remain.
    QCOMPARE(db.scalar("select count(*) from my_backup_record").toInt(), logLines ? 0 : 1);
}

void TestScheduleRecord::unwritableFolderStopsSchemaAndFailsEveryOperation()
{
    // A folder that cannot hold the file (a plain file stands in its place; this holds for
    // root too, unlike permission bits).
    const QString blocker = m_dir->filePath("not-a-folder");
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    LogCapture log;
    // Opening a file under a path whose parent is a plain file fails, so schema creation stops
    // after the first table and logs one line.
    m_store->setDatabasePath(blocker + "/storage_db1.sqlite3");
    // The object that could not be made and SQLite's reason, not the whole statement.
    QCOMPARE(log.lines(),
        QStringList { "init table failed! table my_backup_record,error: unable to open database "
                      "file Error opening database" });

    log.clear();
    // Inserts report failure with the id 0.
    QCOMPARE(m_store->insertDataAsBackupRecord(BackupRecord()), qint64(0));
    QCOMPARE(m_store->insertDataAsBackupRecordEntity(BackupRecordEntity()), qint64(0));
    // appendLog has no return value; its failure shows only in the log lines below.
    m_store->appendLog(20, "lost");
    QVERIFY(!m_store->updateEntityStage(1, 20, ""));
    QVERIFY(!m_store->updateEntityUploaded(1, 140, ""));
    QVERIFY(!m_store->updateEntityCompressed(1, 50, "", 0, 0, ""));
    QVERIFY(!m_store->updateEntityHash(1, "md5", "", 1));
    QCOMPARE(log.lines(),
        (QStringList { "insert my_backup_record to sqlite3 failed!",
            "insert my_backup_record_entity to sqlite3 failed!",
            "insert my_backup_log to sqlite3 failed!",
            // The line itself is kept in the service log, with the store's reason.
            "[ERROR] record store: log line not written (unable to open database file Error "
            "opening database): lost",
            "update my_backup_record_entity to sqlite3 failed!", "update entity to sqlite3 failed!",
            "update entity to sqlite3 failed!", "update entity to sqlite3 failed!" }));

    log.clear();
    BackupLogPage logPage;
    // Page and delete calls fail in this state without logging anything.
    QVERIFY(!m_store->selectPageDataAsBackupLog(CPageParam(), logPage));
    BackupRecordViewPage viewPage;
    QVERIFY(!m_store->selectPageDataAsBackupRecordView(CPageParam(), viewPage));
    QVERIFY(!m_store->deleteListDataAsBackupLog({ 1 }));
    QVERIFY(!m_store->deleteListDataAsBackupRecordView({ 1 }));
    QCOMPARE(log.lines(), QStringList());
}

void TestScheduleRecord::missingTableFailsWithItsLogLines()
{
    qint64 ids[1];
    addRun("r", ids, 1);
    {
        DirectConnection db(m_path);
        // Only the log and entity tables are dropped; the run table and view definitions stay.
        QVERIFY(db.exec("drop table my_backup_log"));
        QVERIFY(db.exec("drop table my_backup_record_entity"));
    }
    LogCapture log;
    m_store->appendLog(20, "lost");
    QVERIFY(!m_store->updateEntityStage(ids[0], 150, "x"));
    QVERIFY(!m_store->updateEntityHash(ids[0], "md5", "x", 1));
    QCOMPARE(m_store->insertDataAsBackupRecordEntity(BackupRecordEntity()), qint64(0));
    // When the file opens but a statement fails, each line carries the store's fixed suffix after
    // "failed!", unlike the open failures above.
    QCOMPARE(log.lines(),
        (QStringList { QString::fromUtf8("insert my_backup_log to sqlite3 failed!数据库执行失败!"),
            QString::fromUtf8("[ERROR] record store: log line not written (no such table: "
                              "my_backup_log Unable to execute statement): lost"),
            QString::fromUtf8("update my_backup_record_entity to sqlite3 failed!数据库执行失败!"),
            QString::fromUtf8("update entity to sqlite3 failed!数据库执行失败!"),
            QString::fromUtf8(
                "insert my_backup_record_entity to sqlite3 failed!数据库执行失败!") }));

    // The count fails first: no log line from the page query.
    log.clear();
    BackupLogPage page;
    QVERIFY(!m_store->selectPageDataAsBackupLog(CPageParam(), page));
    QVERIFY(!m_store->deleteListDataAsBackupLog({ 1, 2 }));
    QCOMPARE(log.lines(), QStringList());
}

void TestScheduleRecord::failingSchemaStatementIsLoggedAndIgnored()
{
    LogCapture log;
    QString error;
    // execSQLite3 returns true even when the statement fails; the failure appears only as the log
    // line.
    QVERIFY(m_store->execSQLite3("create tabel nonsense", error));
    QCOMPARE(log.lines(),
        QStringList { QString::fromUtf8("execSQLite3 failed! 数据库执行失败! (tabel nonsense: "
                                        "near \"tabel\": syntax error Unable to execute "
                                        "statement)") });
}

void TestScheduleRecord::listReaderReportsTheDriverError()
{
    LogCapture log;
    QList<BackupLog> rows;
    QString error;
    QVERIFY(!m_store->selectListDataAsBackupLog("select * from no_such_table", {}, rows, error));
    // The driver's message goes into error, and the same text ends the log line.
    QVERIFY(error.contains("no_such_table"));
    QCOMPARE(log.lines(),
        QStringList { "select data ScheduleRecord::selectListDataAsBackupLog failed! " + error });
}

void TestScheduleRecord::countNeedsExactlyOneRow()
{
    fillLog(3);
    qint64 count = -1;
    // selectCount reads the column named rows and needs exactly one row. Three rows or none both
    // fail and leave count unchanged.
    QVERIFY(m_store->selectCount("select count(1) as rows from my_backup_log", {}, count));
    QCOMPARE(count, qint64(3));
    count = -1;
    QVERIFY(!m_store->selectCount("select id as rows from my_backup_log", {}, count));
    QVERIFY(!m_store->selectCount("select id as rows from my_backup_log where id > 9", {}, count));
    QCOMPARE(count, qint64(-1));
}

void TestScheduleRecord::connectionNamesInUseAreNeverTaken()
{
    // Connection names come from a small seed space, so taking a good share of it makes the
    // store draw names that are in use; it must draw again rather than replace them.
    QStringList taken;
    for (int i = 0; i < 20000; ++i) {
        const QString name = randomLetters(16);
        // Names already in use are skipped, so only this test's sentinel connections get added;
        // each points at a file named sentinel that is never opened.
        if (QSqlDatabase::contains(name))
            continue;
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName("sentinel");
        taken << name;
    }
    // Each of the 200 appends draws a connection name for the store, and the count below shows
    // every line was written.
    for (int i = 0; i < 200; ++i)
        m_store->appendLog(20, QString::number(i));
    DirectConnection direct(m_path, "checker");
    QCOMPARE(direct.scalar("select count(*) from my_backup_log").toInt(), 200);
    for (const QString &name : taken) {
        QVERIFY(QSqlDatabase::contains(name));
        // Each sentinel still has its own database name, which shows no store connection replaced
        // it. Removing it afterwards keeps later tests free of these names.
        QCOMPARE(QSqlDatabase::database(name, false).databaseName(), QString("sentinel"));
        QSqlDatabase::removeDatabase(name);
    }
}

// Creates a core application object without a GUI before running the slots.
QTEST_GUILESS_MAIN(TestScheduleRecord)
#include "tst_schedulerecord.moc"
