// The bound on compressions at once in backup runs of the real engine against the test SQL
// Server, whose compressions have to wait for a slot (the slots on their own:
// tests/engine/tst_compressionslots). Runs from a temporary copy of the program.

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


namespace {

// Every test goes through this one engine instance, so the settings stored in initTestCase serve
// both run tests.
ScheduleManager *engine()
{
    return ScheduleManager::instance();
}

// Polls done about every 10 ms, processing events in between, and gives up once more than
// timeoutMs has passed.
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

// Rows of all runs named runName, grouped by run and sorted by dbIndex. The query's error text is
// ignored, so a failure shows only as missing rows.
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
    // Ranks stages so that further along means higher: BackupDone 1, CompressStarted 2, the two
    // compression outcomes 3, anything later 4.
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

// Adds a compressing schedule with md5 digests whose cron moment comes once a year, so the runs
// here come only from executeNow. Returns an empty id if the engine refuses it.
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

class TestCompressionWaits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void waitingEntryStaysAtItsStage();
    void runsTogetherNeverCompressMoreThanTheSlots();

private:
    QTemporaryDir systemRoot;
    QTemporaryDir backups;
    // Three user databases, a, b and c, on the test server.
    TdsFixture server { TdsFixture::systemDatabases()
            << TdsDatabase { QStringLiteral("a"), 5 } << TdsDatabase { QStringLiteral("b"), 6 }
            << TdsDatabase { QStringLiteral("c"), 7 },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        // Incompressible bytes keep each compression busy for a while.
        { QStringLiteral("--backup-size"), QStringLiteral("3000000"),
            QStringLiteral("--backup-random") } };
};

// Must run first. It sets up the temporary system root, the server and the engine's SQL settings,
// and checks that the shared pool starts at its default capacity of at least one slot.
void TestCompressionWaits::initTestCase()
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

void TestCompressionWaits::waitingEntryStaysAtItsStage()
{
    const QString id = addCompressingSchedule(QStringLiteral("waits"), QStringLiteral("c, a, b"));
    QVERIFY(!id.isEmpty());
    CompressionSlots &pool = CompressionSlots::shared();
    // Every shared slot is held before the run, so its first compression has to wait for one.
    for (int i = 0; i < pool.capacity(); ++i)
        pool.acquire();
    engine()->executeNow(id, false);

    // The first entry in the sorted order waits at its stage with its digest written beside;
    // the entries after it wait at the same stage, not handled yet.
    QVERIFY(waitFor(
        [&] {
            // The first row is a's once the list is sorted from c, a, b; all three rows must exist
            // before the checks below.
            const QList<BackupRecordEntity> rows = entitiesOf(QStringLiteral("waits"));
            return pool.waiting() == 1 && rows.size() == 3
                && !rows.first().dbFileHashValue.isEmpty();
        },
        60000));
    QList<BackupRecordEntity> rows = entitiesOf(QStringLiteral("waits"));
    // While the first compression waits, every entry is expected to be still at BackupDone.
    for (const BackupRecordEntity &row : qAsConst(rows))
        QCOMPARE(row.dbStage, int(DbStage::BackupDone));
    QCOMPARE(rows.first().dbName, QStringLiteral("a"));
    QCOMPARE(rows.first().dbStage, int(DbStage::BackupDone));
    QCOMPARE(rows.first().uploadMessage, QStringLiteral("备份成功，等待压缩，"));
    QVERIFY(rows.first().db7zFilePath.isEmpty());

    // Releasing every slot lets the waiting entry go on, and the others follow it one after
    // another.
    for (int i = 0; i < pool.capacity(); ++i)
        pool.release();
    // Kept outside the lambda so that a violation seen in one poll is not lost, and the wait ends
    // at once.
    bool outOfOrder = false;
    QVERIFY(waitFor(
        [&] {
            rows = entitiesOf(QStringLiteral("waits"));
            // Entries are handled one after another in their order: none is ahead of one
            // before it.
            for (int i = 1; i < rows.size(); ++i) {
                // For example, c at CompressStarted (2) while b is still at BackupDone (1) marks
                // the run as out of order.
                if (progressOf(rows.at(i).dbStage) > progressOf(rows.at(i - 1).dbStage))
                    outOfOrder = true;
            }
            if (outOfOrder)
                return true;
            // Done only when all three rows are at UploadReadyFailed with a second digest written.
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
        // dbIndex follows the sorted list from 1: a 1, b 2, c 3.
        QCOMPARE(rows.at(i).dbIndex, i + 1);
        QCOMPARE(rows.at(i).dbStage, int(DbStage::UploadReadyFailed));
        QVERIFY(rows.at(i).db7zFileSize > 0);
    }
    // No slot is left taken after the run.
    QCOMPARE(pool.busy(), 0);
}

void TestCompressionWaits::runsTogetherNeverCompressMoreThanTheSlots()
{
    CompressionSlots &pool = CompressionSlots::shared();
    // Two more runs than slots, so that more compressions want to run at once than there are
    // slots.
    const int runs = pool.capacity() + 2;
    const QString id = addCompressingSchedule(QStringLiteral("together"), QStringLiteral("a, b"));
    QVERIFY(!id.isEmpty());
    // All runs queue for a slot first, so that more compressions want to run than there are
    // slots.
    for (int i = 0; i < pool.capacity(); ++i)
        pool.acquire();
    for (int i = 0; i < runs; ++i)
        engine()->executeNow(id, false);
    // One waiter per run: every run stands at its first compression before the test frees the
    // slots.
    QVERIFY(waitFor([&] { return pool.waiting() == runs; }, 120000));
    for (int i = 0; i < pool.capacity(); ++i)
        pool.release();

    // The peak count of rows at CompressStarted across polls; it may miss short peaks, so it is
    // bounded from both sides below.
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
            // Two entries per run: with three slots there are 5 runs, and the wait needs 10
            // finished rows.
            return done == 2 * runs;
        },
        300000));
    // The peak is printed if it falls outside 1 to capacity.
    QVERIFY2(most >= 1 && most <= pool.capacity(), qPrintable(QString::number(most)));
    for (const BackupRecordEntity &row : entitiesOf(QStringLiteral("together")))
        QVERIFY(row.db7zFileSize > 0);
}

QTEST_GUILESS_MAIN(TestCompressionWaits)
#include "tst_compressionwaits.moc"
