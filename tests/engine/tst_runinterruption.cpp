// Runs that cannot go on: what each in-between stage becomes, how a later start reads the cause
// back from the message, and ActiveRuns once a stop has closed the rows (on a real store file).

#include "activeruns.h"
#include "backuprecordentity.h"
#include "recordcodes.h"
#include "runinterruption.h"
#include "schedulerecord.h"

#include <QTemporaryDir>
#include <QtTest>

// Registers DbStage as a metatype, which QTest::addColumn and QFETCH need to use it as a column
// type of the data tables below.
Q_DECLARE_METATYPE(DbStage)

namespace {

// Inserts a store row with only pid, database name and stage set, and returns the id from
// insertDataAsBackupRecordEntity; the stop tests hand this id to ActiveRuns.
qint64 insertRow(qint64 pid, int stage)
{
    BackupRecordEntity entity;
    entity.pid = pid;
    entity.dbName = QStringLiteral("sales");
    entity.dbStage = stage;
    return ScheduleRecord::instance()->insertDataAsBackupRecordEntity(entity);
}

// Reads one row back by its id through a parameterised select. If nothing matches, rows.value(0)
// gives a default-constructed entity rather than failing.
BackupRecordEntity storedRow(qint64 id)
{
    QList<BackupRecordEntity> rows;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
        QStringLiteral("select * from my_backup_record_entity where \"id\" = ?"), { id }, rows,
        error);
    return rows.value(0);
}

} // namespace

class TestRunInterruption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void inBetweenStagesCloseAtTheFailureOfTheirStep_data();
    void inBetweenStagesCloseAtTheFailureOfTheirStep();
    void finalStagesAndUnknownCodesAreLeftAlone_data();
    void finalStagesAndUnknownCodesAreLeftAlone();
    void onlyAClosingMessageReadsAsOne_data();
    void onlyAClosingMessageReadsAsOne();

    void stopClosesTheOpenRowsOfEveryRun();
    void afterTheStopOnlyUploadResultsAreWritten_data();
    void afterTheStopOnlyUploadResultsAreWritten();

private:
    // The store path given to the ScheduleRecord singleton lies inside this folder, so it lives as
    // long as the test object.
    QTemporaryDir folder;
};

void TestRunInterruption::initTestCase()
{
    QVERIFY(folder.isValid());
    // This is set once before any case runs, so rows inserted by earlier cases stay in the same
    // file for later ones.
    ScheduleRecord::instance()->setDatabasePath(folder.filePath(QStringLiteral("store.sqlite3")));
}

// Each row gives the stage a store row was left at, whether its run compresses, the failure stage
// it must close at and the text naming the step left undone. BackupDone splits on compress: with
// compression the undone step is compressing, and without it the upload.
void TestRunInterruption::inBetweenStagesCloseAtTheFailureOfTheirStep_data()
{
    QTest::addColumn<DbStage>("stage");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<DbStage>("closed");
    QTest::addColumn<QString>("undone");
    QTest::newRow("backup started") << DbStage::BackupStarted << true << DbStage::BackupFailed
                                    << QStringLiteral("备份未完成!");
    QTest::newRow("backup done, to be compressed")
        << DbStage::BackupDone << true << DbStage::CompressFailed << QStringLiteral("压缩未完成!");
    QTest::newRow("backup done, waiting for its upload")
        << DbStage::BackupDone << false << DbStage::UploadFailed << QStringLiteral("上传未完成!");
    QTest::newRow("compression started") << DbStage::CompressStarted << true
                                         << DbStage::CompressFailed << QStringLiteral("压缩未完成!");
    QTest::newRow("compressed") << DbStage::CompressDone << true << DbStage::UploadFailed
                                << QStringLiteral("上传未完成!");
    QTest::newRow("compression failed, the backup file to go up")
        << DbStage::CompressFailed << true << DbStage::UploadFailed << QStringLiteral("上传未完成!");
    QTest::newRow("ready for upload") << DbStage::UploadReady << false << DbStage::UploadFailed
                                      << QStringLiteral("上传未完成!");
    QTest::newRow("uploading") << DbStage::Uploading << true << DbStage::UploadFailed
                               << QStringLiteral("上传未完成!");
}

void TestRunInterruption::inBetweenStagesCloseAtTheFailureOfTheirStep()
{
    QFETCH(DbStage, stage);
    QFETCH(bool, compress);
    QFETCH(DbStage, closed);
    QFETCH(QString, undone);
    // Both causes must give the same closing stage; only the start of the message differs.
    for (const QString &cause : { interruptedCause(), stoppedCause() }) {
        InterruptedStage out;
        QVERIFY(interruptedStage(int(stage), compress, cause, out));
        QCOMPARE(out.stage, int(closed));
        // The message is the cause, a full-width comma and the undone text. For example, a
        // CompressStarted row closed by the stop ends as 服务停止，压缩未完成!, which
        // stopClosesTheOpenRowsOfEveryRun reads back.
        QCOMPARE(out.message, cause + QStringLiteral("，") + undone);
        // What was written is what a later start reads as closed.
        QVERIFY(isInterruptionMessage(out.message));
    }
}

void TestRunInterruption::finalStagesAndUnknownCodesAreLeftAlone_data()
{
    QTest::addColumn<int>("stage");
    QTest::newRow("backup failed") << int(DbStage::BackupFailed);
    QTest::newRow("upload not queued") << int(DbStage::UploadReadyFailed);
    QTest::newRow("uploaded") << int(DbStage::UploadDone);
    QTest::newRow("upload failed") << int(DbStage::UploadFailed);
    // 0 and 70 name no stage in the table; they must be refused like final stages rather than
    // closed.
    QTest::newRow("no stage") << 0;
    QTest::newRow("a code outside the table") << 70;
}

void TestRunInterruption::finalStagesAndUnknownCodesAreLeftAlone()
{
    QFETCH(int, stage);
    // Whatever the compress flag, a refused stage leaves out at stage 0 with an empty message, so
    // a caller has nothing to write.
    for (const bool compress : { false, true }) {
        InterruptedStage out;
        QVERIFY(!interruptedStage(stage, compress, interruptedCause(), out));
        QCOMPARE(out.stage, 0);
        QVERIFY(out.message.isEmpty());
    }
}

void TestRunInterruption::onlyAClosingMessageReadsAsOne_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closing");
    QTest::newRow("closed at the next start") << QStringLiteral("服务中断，压缩未完成!") << true;
    QTest::newRow("closed by the stop") << QStringLiteral("服务停止，上传未完成!") << true;
    QTest::newRow("waiting for its compression") << QStringLiteral("备份成功，等待压缩，") << false;
    // Only the cause followed directly by the full-width comma counts. The bare cause does not
    // count, and neither does the same words found further inside a server's error text.
    QTest::newRow("the cause without its comma") << QStringLiteral("服务中断") << false;
    QTest::newRow("the cause in the server's text after a failed backup")
        << QStringLiteral("备份失败!\r\n服务中断，连接已断开") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestRunInterruption::onlyAClosingMessageReadsAsOne()
{
    QFETCH(QString, message);
    QFETCH(bool, closing);
    QCOMPARE(isInterruptionMessage(message), closing);
}

// This sets up two runs with three tracked rows: one moved to CompressStarted through writeStage,
// one at Uploading and one inserted at UploadDone. closeForStop must close the first two and
// report 2.
void TestRunInterruption::stopClosesTheOpenRowsOfEveryRun()
{
    ActiveRuns runs;
    const qint64 first = runs.beginRun(QStringLiteral("nightly"));
    const qint64 second = runs.beginRun(QStringLiteral("hourly"));
    QVERIFY(first > 0 && second > first);
    qint64 compressing = 0;
    qint64 uploading = 0;
    qint64 done = 0;
    QVERIFY(runs.insertEntity(first, int(DbStage::BackupStarted), true,
        [&] { return compressing = insertRow(1, int(DbStage::BackupStarted)); }));
    // The row must be known at CompressStarted, so the stop closes it at CompressFailed; closed
    // from BackupStarted with compression, it would become BackupFailed.
    QVERIFY(runs.writeStage(compressing, int(DbStage::CompressStarted), [&] {
        ScheduleRecord::instance()->updateEntityStage(
            compressing, int(DbStage::CompressStarted), QString());
    }));
    QVERIFY(runs.insertEntity(second, int(DbStage::Uploading), false,
        [&] { return uploading = insertRow(2, int(DbStage::Uploading)); }));
    QVERIFY(runs.insertEntity(second, int(DbStage::UploadDone), false,
        [&] { return done = insertRow(2, int(DbStage::UploadDone)); }));

    // The count is two, not three, because UploadDone is a final stage, as
    // finalStagesAndUnknownCodesAreLeftAlone expects of interruptedStage.
    QCOMPARE(runs.closeForStop(), 2);
    QCOMPARE(storedRow(compressing).dbStage, int(DbStage::CompressFailed));
    QCOMPARE(storedRow(compressing).uploadMessage, QStringLiteral("服务停止，压缩未完成!"));
    QCOMPARE(storedRow(uploading).dbStage, int(DbStage::UploadFailed));
    QCOMPARE(storedRow(uploading).uploadMessage, QStringLiteral("服务停止，上传未完成!"));
    // A row at its final stage is not tracked, so the stop leaves it as it was.
    QCOMPARE(storedRow(done).dbStage, int(DbStage::UploadDone));
    QVERIFY(storedRow(done).uploadMessage.isEmpty());
    // A second stop finds nothing open.
    QCOMPARE(runs.closeForStop(), 0);
}

// After closeForStop, every operation is turned away except finishUpload of a row the stop has
// already closed.
void TestRunInterruption::afterTheStopOnlyUploadResultsAreWritten_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("written");
    QTest::newRow("a new run") << QStringLiteral("beginRun") << false;
    QTest::newRow("a write of a run that was going") << QStringLiteral("write") << false;
    QTest::newRow("a new entity row") << QStringLiteral("insertEntity") << false;
    QTest::newRow("a new stage of a tracked row") << QStringLiteral("writeStage") << false;
    QTest::newRow("a stage of a row that was never tracked")
        << QStringLiteral("writeStageUntracked") << false;
    QTest::newRow("the upload result of a tracked row") << QStringLiteral("finishUpload") << true;
}

void TestRunInterruption::afterTheStopOnlyUploadResultsAreWritten()
{
    QFETCH(QString, operation);
    QFETCH(bool, written);
    ActiveRuns runs;
    const qint64 run = runs.beginRun(QStringLiteral("nightly"));
    QVERIFY(run > 0);
    qint64 row = 0;
    QVERIFY(runs.insertEntity(run, int(DbStage::BackupDone), false,
        [&] { return row = insertRow(3, int(DbStage::BackupDone)); }));
    // The run is ended before the stop, yet its BackupDone row without compression is still
    // closed, at UploadFailed. This is the same mapping as the row "backup done, waiting for its
    // upload" above.
    runs.endRun(run);
    QCOMPARE(runs.closeForStop(), 1);
    QCOMPARE(storedRow(row).dbStage, int(DbStage::UploadFailed));

    // ran tells whether the operation's callback was invoked, and accepted whether ActiveRuns
    // reported taking the operation; both must equal written.
    bool ran = false;
    bool accepted = false;
    const auto action = [&] { ran = true; };
    if (operation == QLatin1String("beginRun")) {
        accepted = runs.beginRun(QStringLiteral("late")) != 0;
        // beginRun takes no callback, so a nonzero id counts as both accepted and run.
        ran = accepted;
    } else if (operation == QLatin1String("write")) {
        accepted = runs.write(run, action);
    } else if (operation == QLatin1String("insertEntity")) {
        accepted = runs.insertEntity(run, int(DbStage::BackupStarted), false, [&] {
            ran = true;
            return qint64(1);
        }) != 0;
    } else if (operation == QLatin1String("writeStage")) {
        accepted = runs.writeStage(row, int(DbStage::Uploading), action);
    } else if (operation == QLatin1String("writeStageUntracked")) {
        // row + 1000 stands for an id that ActiveRuns never tracked.
        accepted = runs.writeStage(row + 1000, int(DbStage::Uploading), action);
    } else {
        // The result of finishUpload is not used here, so acceptance is read from whether its
        // callback ran.
        runs.finishUpload(row, [&] {
            action();
            return true;
        });
        accepted = ran;
    }
    QCOMPARE(accepted, written);
    QCOMPARE(ran, written);
}

QTEST_GUILESS_MAIN(TestRunInterruption)
#include "tst_runinterruption.moc"
