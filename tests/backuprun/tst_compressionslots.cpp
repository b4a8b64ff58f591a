// The bound on compressions at once: the slots themselves with real threads, then backup runs
// of the real engine against the test SQL Server whose compressions have to wait for a slot.
// Runs from a temporary copy of the program.

#include "compressionslots.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

ScheduleManager *engine()
{
    return ScheduleManager::instance();
}

// Polls done about every 10 ms, and QTest::qWait processes events between polls so that work the
// engine does through the event loop can go on; returns false once more than timeoutMs has passed
// with done still false.
template<typename Predicate> bool waitFor(Predicate done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Blocks (without the event loop) until done holds or a minute has passed.
template<typename Predicate> bool spinFor(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        // Yields instead of processing events: the threads watched here are plain std::threads, so
        // the test thread only has to leave them CPU time.
        std::this_thread::yield();
    }
    return true;
}

// Rows of every run named runName, joined to their run through pid and sorted by run and then
// dbIndex, so that the rows of one run come together in their list order. The query's error text
// is never looked at, so a failed query shows up only as too few rows.
QList<BackupRecordEntity> entitiesOf(const QString &runName)
{
    QList<BackupRecordEntity> rows;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
        QStringLiteral("select e.* from my_backup_record_entity e join my_backup_record r on "
                       "r.id = e.pid where r.name = ? order by e.pid, e.dbIndex"),
        { runName }, rows, error);
    return rows;
}

// How far an entry of a compressing run has come, in the order of its stages.
int progressOf(int stage)
{
    // A later stage ranks higher: BackupDone 1, CompressStarted 2, CompressDone or CompressFailed
    // 3, anything else 4. For example, a second row at CompressStarted (2) after a first row still
    // at BackupDone (1) counts as going ahead.
    switch (DbStage(stage)) {
    case DbStage::BackupDone:
        return 1;
    case DbStage::CompressStarted:
        return 2;
    case DbStage::CompressDone:
    case DbStage::CompressFailed:
        return 3;
    default:
        return 4;
    }
}

// Adds a schedule that compresses and writes md5 digests, with a cron expression naming one yearly
// moment, so the runs in these tests come from executeNow. Returns the new id, or an empty string
// when addSchedule refuses the item.
QString addCompressingSchedule(const QString &name, const QString &params)
{
    ScheduleItem item;
    item.setName(name);
    item.setParams(params);
    item.setCronExpress(QStringLiteral("0 0 3 1 1 ?"));
    item.setCompress(true);
    item.setHashType(QStringLiteral("md5"));
    QString id;
    return engine()->addSchedule(item, id) ? id : QString();
}

} // namespace

// Two groups of tests: private CompressionSlots pools driven by std::threads, then the shared pool
// that the engine's backup runs wait on.
class TestCompressionSlots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // The slots on their own.
    void allSlotsCanBeHeldAndTheNextWaits_data();
    void allSlotsCanBeHeldAndTheNextWaits();
    void waitersAreServedInTheOrderTheyAsked();
    void manyThreadsNeverExceedTheCapacity_data();
    void manyThreadsNeverExceedTheCapacity();

    // Backup runs whose compressions wait for a slot.
    void waitingEntryStaysAtItsStage();
    void runsTogetherNeverCompressMoreThanTheSlots();

private:
    // Exported as CORVANE_SYSTEM_ROOT in initTestCase, so the engine keeps its state under this
    // temporary folder.
    QTemporaryDir systemRoot;
    QTemporaryDir backups;
    // Serves three user databases, a, b and c, beside the system databases.
    TdsFixture server { TdsFixture::systemDatabases()
            << TdsDatabase { QStringLiteral("a"), 5 } << TdsDatabase { QStringLiteral("b"), 6 }
            << TdsDatabase { QStringLiteral("c"), 7 },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        // Incompressible bytes keep each compression busy for a while.
        { QStringLiteral("--backup-size"), QStringLiteral("3000000"),
            QStringLiteral("--backup-random") } };
};

// Runs before every other test. It points the engine at the temporary root, starts the test server
// and stores settings whose backups go to backups/bak. It then checks that the shared pool starts
// at its default capacity of at least one slot, which the run tests fill and empty by that count.
void TestCompressionSlots::initTestCase()
{
    QVERIFY(systemRoot.isValid() && backups.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const MsSqlSetting setting = tdsSqlSetting(server, backups.filePath(QStringLiteral("bak")));
    QString message;
    QVERIFY2(engine()->setMsSqlSetting(setting, message), qPrintable(message));
    QCOMPARE(CompressionSlots::shared().capacity(), CompressionSlots::defaultCapacity());
    QVERIFY(CompressionSlots::defaultCapacity() >= 1);
}

// Each row gives the capacity asked for; the row with 0 expects a pool of one slot.
void TestCompressionSlots::allSlotsCanBeHeldAndTheNextWaits_data()
{
    QTest::addColumn<int>("capacity");
    QTest::newRow("one slot") << 1;
    QTest::newRow("four slots") << 4;
    QTest::newRow("no slot asked for still gives one") << 0;
}

void TestCompressionSlots::allSlotsCanBeHeldAndTheNextWaits()
{
    QFETCH(int, capacity);
    CompressionSlots pool(capacity);
    // The slots the pool should really have: 0 gives 1, 1 gives 1, 4 gives 4.
    const int held = qMax(1, capacity);
    QCOMPARE(pool.capacity(), held);
    for (int i = 0; i < held; ++i)
        pool.acquire();
    QCOMPARE(pool.busy(), held);

    std::atomic<bool> got { false };
    // The guard takes a slot on construction and must give it back when the thread ends, since
    // busy has to drop to held - 1 after the join.
    std::thread late([&] {
        const CompressionSlot slot(pool);
        got = true;
    });
    // First waits until the late thread is queued, then 50 ms more, to show that it stays blocked
    // while every slot is held.
    QVERIFY(spinFor([&] { return pool.waiting() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!got);
    // This one release must hand the freed slot to the waiter; it ends before the join, leaving
    // the test still holding held - 1 slots.
    pool.release();
    late.join();
    QVERIFY(got);
    QCOMPARE(pool.busy(), held - 1);
    QCOMPARE(pool.waiting(), 0);
    // Starts at 1 because one of the held slots was already released above.
    for (int i = 1; i < held; ++i)
        pool.release();
    QCOMPARE(pool.busy(), 0);
}

void TestCompressionSlots::waitersAreServedInTheOrderTheyAsked()
{
    // The test thread holds the only slot, so all six threads queue behind it.
    CompressionSlots pool(1);
    pool.acquire();
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            const CompressionSlot slot(pool);
            const std::lock_guard<std::mutex> lock(orderLock);
            order.push_back(i);
        });
        // The next thread asks only after this one has taken its place in the queue.
        QVERIFY(spinFor([&] { return pool.waiting() == i + 1; }));
    }
    // This single release must pass down the queue: each thread's guard hands the slot on when
    // destroyed, giving the order 0 to 5.
    pool.release();
    for (std::thread &thread : threads)
        thread.join();
    // The extra parentheses keep the braced list's commas from splitting the macro's arguments.
    QCOMPARE(order, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
}

void TestCompressionSlots::manyThreadsNeverExceedTheCapacity_data()
{
    QTest::addColumn<int>("capacity");
    QTest::newRow("one slot") << 1;
    QTest::newRow("three slots") << 3;
}

// Twelve threads of twenty rounds each make 240 acquisitions. inside counts the current holders,
// and most keeps the highest count any holder saw.
void TestCompressionSlots::manyThreadsNeverExceedTheCapacity()
{
    QFETCH(int, capacity);
    CompressionSlots pool(capacity);
    std::atomic<int> inside { 0 };
    std::atomic<int> most { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                const CompressionSlot slot(pool);
                const int now = ++inside;
                int seen = most;
                // compare_exchange_weak reloads seen when it fails, so the loop ends once most is
                // at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) { }
                // Holding the slot for 200 µs makes the rounds overlap, so a pool that let too
                // many in would push most above capacity.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --inside;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY2(most <= capacity, qPrintable(QString::number(most)));
    QCOMPARE(pool.busy(), 0);
    QCOMPARE(pool.waiting(), 0);
}

void TestCompressionSlots::waitingEntryStaysAtItsStage()
{
    // The list is given as c, a, b, but the checks below expect the rows in order a, b, c with
    // dbIndex 1 to 3.
    const QString id = addCompressingSchedule(QStringLiteral("waits"), QStringLiteral("c, a, b"));
    QVERIFY(!id.isEmpty());
    CompressionSlots &pool = CompressionSlots::shared();
    // Every shared slot is taken before the run starts, so the run's first compression has to
    // wait.
    for (int i = 0; i < pool.capacity(); ++i)
        pool.acquire();
    engine()->executeNow(id, false);

    // The first entry in the sorted order waits at its stage with its digest written beside;
    // the entries after it are not handled yet.
    QVERIFY(waitFor(
        [&] {
            const QList<BackupRecordEntity> rows = entitiesOf(QStringLiteral("waits"));
            return pool.waiting() == 1 && rows.size() == 1
                && !rows.first().dbFileHashValue.isEmpty();
        },
        60000));
    QList<BackupRecordEntity> rows = entitiesOf(QStringLiteral("waits"));
    QCOMPARE(rows.first().dbName, QStringLiteral("a"));
    QCOMPARE(rows.first().dbStage, int(DbStage::BackupDone));
    QCOMPARE(rows.first().uploadMessage, QStringLiteral("备份成功，等待压缩，"));
    // No archive path is written while the entry waits for its compression.
    QVERIFY(rows.first().db7zFilePath.isEmpty());

    for (int i = 0; i < pool.capacity(); ++i)
        pool.release();
    // Declared outside the lambda so that a violation seen in any poll survives and ends the wait
    // at once.
    bool outOfOrder = false;
    QVERIFY(waitFor(
        [&] {
            rows = entitiesOf(QStringLiteral("waits"));
            // Entries are handled one after another in their order: none is ahead of one
            // before it.
            for (int i = 1; i < rows.size(); ++i) {
                // Compares each row with the one before it. For example, b at CompressDone (3)
                // while a is still at CompressStarted (2) sets outOfOrder.
                if (progressOf(rows.at(i).dbStage) > progressOf(rows.at(i - 1).dbStage))
                    outOfOrder = true;
            }
            if (outOfOrder)
                return true;
            // The wait ends only when all three rows are at UploadReadyFailed and each has its
            // second digest.
            if (rows.size() != 3)
                return false;
            for (const BackupRecordEntity &row : rows) {
                if (row.dbStage != int(DbStage::UploadReadyFailed)
                    || row.dbFileHashValue2.isEmpty())
                    return false;
            }
            return true;
        },
        120000));
    QVERIFY2(!outOfOrder, "an entry went ahead of the one before it");
    QCOMPARE(rows.size(), 3);
    const QStringList names = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows.at(i).dbName, names.at(i));
        // dbIndex counts from 1 in list order.
        QCOMPARE(rows.at(i).dbIndex, i + 1);
        QCOMPARE(rows.at(i).dbStage, int(DbStage::UploadReadyFailed));
        QVERIFY(rows.at(i).db7zFileSize > 0);
    }
    // Once the run is over, every slot it took has been given back.
    QCOMPARE(pool.busy(), 0);
}

void TestCompressionSlots::runsTogetherNeverCompressMoreThanTheSlots()
{
    CompressionSlots &pool = CompressionSlots::shared();
    // Two more runs than slots: each run waits at its own first compression, so runs waiters stand
    // in line while the test holds every slot.
    const int runs = pool.capacity() + 2;
    const QString id = addCompressingSchedule(QStringLiteral("together"), QStringLiteral("a, b"));
    QVERIFY(!id.isEmpty());
    // All runs queue for a slot first, so that more compressions want to run than there are
    // slots.
    for (int i = 0; i < pool.capacity(); ++i)
        pool.acquire();
    for (int i = 0; i < runs; ++i)
        engine()->executeNow(id, false);
    // One waiter per run means every run has reached its compression before any slot is freed.
    QVERIFY(waitFor([&] { return pool.waiting() == runs; }, 120000));
    for (int i = 0; i < pool.capacity(); ++i)
        pool.release();

    // The highest count of rows seen at CompressStarted in any poll. Polls every 10 ms can miss a
    // peak, so the check below needs at least one and no more than the capacity.
    int most = 0;
    QVERIFY(waitFor(
        [&] {
            const QList<BackupRecordEntity> rows = entitiesOf(QStringLiteral("together"));
            int compressing = 0;
            int done = 0;
            for (const BackupRecordEntity &row : rows) {
                compressing += row.dbStage == int(DbStage::CompressStarted) ? 1 : 0;
                done += row.dbStage == int(DbStage::UploadReadyFailed) ? 1 : 0;
            }
            most = qMax(most, compressing);
            // Each run has two entries, a and b. With a capacity of 2 there are 4 runs, and the
            // wait needs 8 finished rows.
            return done == 2 * runs;
        },
        300000));
    QVERIFY2(most >= 1 && most <= pool.capacity(), qPrintable(QString::number(most)));
    // Every entry of every run ends with a non-empty archive.
    for (const BackupRecordEntity &row : entitiesOf(QStringLiteral("together")))
        QVERIFY(row.db7zFileSize > 0);
}

QTEST_GUILESS_MAIN(TestCompressionSlots)
#include "tst_compressionslots.moc"
