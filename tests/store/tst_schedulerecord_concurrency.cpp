/*
 * Exercises the ScheduleRecord singleton against one SQLite file, first from several threads at
 * once and then against a second connection that holds the file in an exclusive transaction.
 * initTestCase points the system root variable at a temporary folder before taking the instance,
 * and init hands every test function a file of its own through setDatabasePath, so rows written in
 * one test are not in the next test's file. Each test writes through the store, then reads the
 * file back through a DirectConnection to check what landed. The lock tests also time how long a
 * store call waited while the holder kept its transaction open.
 */
#include "schedulerecord.h"
#include "storefixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

// Several threads on one store file at once, and writers meeting a file that another
// connection holds locked.
class TestScheduleRecordConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void writersAndAPagingReaderAtOnce();
    void writerWaitsForALockThatIsReleased();
    void writerGivesUpOnALockHeldTooLong();
    void stageWaitingBehindALaterDigestIsKept();

private:
    // Holds every per-test database file and is removed with the test object, as QTemporaryDir
    // does by default.
    QTemporaryDir m_dir;
    QString m_path;
    // Taken from ScheduleRecord::instance() and never deleted here; between tests only its
    // database path is changed.
    ScheduleRecord *m_store = nullptr;
};

void TestScheduleRecordConcurrency::initTestCase()
{
    // Static, so the folder named in the environment lasts for the whole run rather than ending
    // with this function.
    static QTemporaryDir root;
    qputenv("CORVANE_SYSTEM_ROOT", root.path().toUtf8());
    m_store = ScheduleRecord::instance();
}

void TestScheduleRecordConcurrency::init()
{
    // Counts test functions, so each gets its own file: the first runs on storage_db1.sqlite3, the
    // second on storage_db2.sqlite3, and so on.
    static int n = 0;
    m_path = m_dir.filePath(QStringLiteral("storage_db%1.sqlite3").arg(++n));
    m_store->setDatabasePath(m_path);
}

void TestScheduleRecordConcurrency::writersAndAPagingReaderAtOnce()
{
    // Three inserters, two loggers and three updaters run together while a reader pages logs and
    // the record view. That comes to 75 records with 75 entities, 200 log lines, and 120 stage
    // updates each followed by a digest update.
    constexpr int inserters = 3;
    constexpr int runsPerInserter = 25;
    constexpr int loggers = 2;
    constexpr int linesPerLogger = 100;
    constexpr int updaters = 3;
    constexpr int updatesPerUpdater = 40;

    // One entity row per updater, written only by that updater's stage and digest updates.
    BackupRecord base;
    base.name = "base";
    // The base record only gives the updaters' entities a parent pid; a pid of 0 or less fails the
    // test before any thread starts.
    const qint64 basePid = m_store->insertDataAsBackupRecord(base);
    QVERIFY(basePid > 0);
    std::vector<qint64> targets;
    for (int i = 0; i < updaters; ++i) {
        BackupRecordEntity entity;
        entity.pid = basePid;
        entity.dbName = QStringLiteral("target%1").arg(i);
        targets.push_back(m_store->insertDataAsBackupRecordEntity(entity));
        QVERIFY(targets.back() > 0);
    }

    LogCapture log;
    // The worker lambdas cannot fail the test from inside, so they count failures here, and the
    // count is checked once every thread has joined.
    std::atomic<int> failures { 0 };
    // Keeps the reader looping; it is cleared only after all writers have joined, so reads go on
    // for as long as writes do.
    std::atomic<bool> writing { true };
    // One vector per inserter, each touched only by its own thread, so the vectors need no lock.
    // Each pair holds the entity id and the name written into that row.
    std::vector<std::vector<std::pair<qint64, QString>>> inserted(inserters);
    std::vector<std::thread> threads;

    for (int t = 0; t < inserters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < runsPerInserter; ++i) {
                BackupRecord run;
                run.name = QStringLiteral("run-%1-%2").arg(t).arg(i);
                const qint64 pid = m_store->insertDataAsBackupRecord(run);
                BackupRecordEntity entity;
                entity.pid = pid;
                entity.dbName = run.name;
                const qint64 id = m_store->insertDataAsBackupRecordEntity(entity);
                // A zero from either insert counts as a failure, but the pair is still recorded.
                if (pid == 0 || id == 0)
                    ++failures;
                inserted[t].emplace_back(id, run.name);
            }
        });
    }
    for (int t = 0; t < loggers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < linesPerLogger; ++i)
                m_store->appendLog(20, QStringLiteral("log-%1-%2").arg(t).arg(i));
        });
    }
    for (int t = 0; t < updaters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < updatesPerUpdater; ++i) {
                // Each pass sets stage 100+i with message i and then writes digest h<i>. The last
                // argument is 1 for even i and 2 for odd i, and the final check expects 1 to land
                // in dbFileHashValue and 2 in dbFileHashValue2.
                if (!m_store->updateEntityStage(targets[t], 100 + i, QString::number(i))
                    || !m_store->updateEntityHash(
                        targets[t], "md5", QStringLiteral("h%1").arg(i), i % 2 ? 2 : 1))
                    ++failures;
            }
        });
    }
    // Each pass reads the first page of matching log lines, then the last page, then the default
    // page of the record view. Any select that returns false counts as a failure.
    std::thread reader([&] {
        while (writing) {
            CPageParam request;
            request.pageSize = 20;
            request.pageNo = 1;
            request.filter = " timestamp >= 0 and level = 20 and text like '%%log%%'";
            BackupLogPage page;
            if (!m_store->selectPageDataAsBackupLog(request, page))
                ++failures;
            // The page count from the first read picks the last page, which keeps moving while
            // loggers append.
            request.pageNo = int(page.pages);
            BackupLogPage last;
            if (!m_store->selectPageDataAsBackupLog(request, last))
                ++failures;
            BackupRecordViewPage view;
            if (!m_store->selectPageDataAsBackupRecordView(CPageParam(), view))
                ++failures;
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    // The reader stops after the pass it is in when this is cleared.
    writing = false;
    reader.join();

    // No message was captured during the whole run; the lock-timeout test shows that a failed
    // update does leave one.
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(failures.load(), 0);

    DirectConnection db(m_path);
    // 200 rows and 200 distinct texts: every appendLog landed exactly once, and none was lost or
    // doubled.
    QCOMPARE(db.scalar("select count(*) from my_backup_log").toInt(), loggers * linesPerLogger);
    QCOMPARE(db.scalar("select count(distinct text) from my_backup_log").toInt(),
        loggers * linesPerLogger);
    // Every id an inserter got is the row it inserted.
    for (const auto &rows : inserted) {
        for (const auto &row : rows) {
            QCOMPARE(db.scalar(QStringLiteral("select dbName from my_backup_record_entity "
                                              "where id = %1")
                                   .arg(row.first))
                         .toString(),
                row.second);
            // The view must show the same name under the same id.
            QCOMPARE(db.scalar(QStringLiteral("select name from my_backup_record_view "
                                              "where id = %1")
                                   .arg(row.first))
                         .toString(),
                row.second);
        }
    }
    // The last of each updater's writes stays in every column it set.
    for (int t = 0; t < updaters; ++t) {
        // With 40 updates, last is 39, so the row must read 139:39:h38:h39. That is the final
        // stage and message, the last even-i digest in the first column and the last odd-i digest
        // in the second.
        const int last = updatesPerUpdater - 1;
        QCOMPARE(db.scalar(QStringLiteral("select dbStage || ':' || uploadMessage || ':' || "
                                          "dbFileHashValue || ':' || dbFileHashValue2 from "
                                          "my_backup_record_entity where id = %1")
                               .arg(targets[t]))
                     .toString(),
            QStringLiteral("%1:%2:h%3:h%4").arg(100 + last).arg(last).arg(last - 1).arg(last));
    }
}

// The holder keeps the file exclusively locked for a second while another thread appends a log
// line. The append must wait for the commit and then succeed instead of failing at once.
void TestScheduleRecordConcurrency::writerWaitsForALockThatIsReleased()
{
    DirectConnection holder(m_path);
    QVERIFY(holder.exec("begin exclusive"));
    QElapsedTimer timer;
    timer.start();
    std::atomic<qint64> waited { -1 };
    std::thread writer([&] {
        m_store->appendLog(20, "after the lock");
        waited = timer.elapsed();
    });
    QTest::qSleep(1000);
    QVERIFY(holder.exec("commit"));
    writer.join();
    // The bound sits a little below the one-second hold to leave room for sleep and timer
    // rounding; an append that returned at once would show far less.
    QVERIFY2(waited >= 900, qPrintable(QString::number(waited)));
    // This file is new to this test, so the only log row is the one the waiting writer added.
    QCOMPARE(holder.scalar("select text from my_backup_log").toString(), QString("after the lock"));
}

void TestScheduleRecordConcurrency::writerGivesUpOnALockHeldTooLong()
{
    BackupRecordEntity entity;
    // Inserted before the lock is taken, so the update below has a row to aim at.
    const qint64 id = m_store->insertDataAsBackupRecordEntity(entity);
    DirectConnection holder(m_path);
    QVERIFY(holder.exec("begin exclusive"));
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!m_store->updateEntityStage(id, 150, "x"));
    QVERIFY(timer.elapsed() >= 4500); // the driver's busy timeout
    QCOMPARE(log.lines(),
        QStringList { QString::fromUtf8(
            "update my_backup_record_entity to sqlite3 failed!数据库执行失败!") });
    CPageParam request;
    BackupLogPage page;
    // A read through the store fails as well while the exclusive transaction is open; a default
    // request is enough to show it.
    QVERIFY(!m_store->selectPageDataAsBackupLog(request, page));
    // Ends the holder's transaction before the holder goes out of scope.
    QVERIFY(holder.exec("rollback"));
}

// A stage write that waits for the file while a digest is written in the next second: the row
// is then "newer" than the moment the stage was asked for, and the stage must still land.
void TestScheduleRecordConcurrency::stageWaitingBehindALaterDigestIsKept()
{
    BackupRecordEntity entity;
    // A starting stage of 30, which the update must replace with 110.
    entity.dbStage = 30;
    const qint64 id = m_store->insertDataAsBackupRecordEntity(entity);
    QVERIFY(id > 0);
    DirectConnection holder(m_path);
    QVERIFY(holder.exec("begin exclusive"));
    // Ask at the start of a second, so the writer is surely waiting before the next one.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > before, 2000);
    // The whole second in which the store call is made; the holder later stamps the row with asked
    // + 1.
    const qint64 asked = QDateTime::currentSecsSinceEpoch();
    std::atomic<bool> written { false };
    std::thread writer([&] { written = m_store->updateEntityStage(id, 110, "上传失败!"); });
    // Gives the writer thread time to reach the locked file before the holder writes.
    QTest::qSleep(200);
    // Waits until the clock has passed asked, so the digest really is written in the following
    // second.
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > asked, 2000);
    QVERIFY(holder.exec(QStringLiteral("update my_backup_record_entity set dbFileHashValue = "
                                       "'digest', updatedTime = %1 where id = %2")
                            .arg(asked + 1)
                            .arg(id)));
    QVERIFY(holder.exec("commit"));
    writer.join();
    QVERIFY(written);
    QCOMPARE(holder.scalar(QStringLiteral("select dbStage || ':' || uploadMessage || ':' || "
                                          "dbFileHashValue from my_backup_record_entity where "
                                          "id = %1")
                               .arg(id))
                 .toString(),
        QString::fromUtf8("110:上传失败!:digest"));
    // updatedTime must not drop below the holder's stamp, so the store's write either kept the
    // newer time or set a later one.
    QVERIFY(holder.scalar(QStringLiteral("select updatedTime from my_backup_record_entity where "
                                         "id = %1")
                              .arg(id))
                .toLongLong()
        >= asked + 1);
}

QTEST_GUILESS_MAIN(TestScheduleRecordConcurrency)
#include "tst_schedulerecord_concurrency.moc"
