// A whole backup run of four databases against the test SQL Server and a loopback FTP server,
// timed from the start of the run until the last entity row reaches stage 140 with both
// digests written, against the same steps done with the command-line tools (xz, openssl dgst,
// curl) on the run's own backup files: one anchor runs them one after another, the other
// overlaps them as the engine overlaps its stages (the digests and the upload of one file run
// while the next file compresses). The backup files are shaped like real ones (8 KiB pages,
// about a fifth random bytes). Engine run and anchors alternate which goes first.
//
//   bench_backuprun [--size-mib N] [--pairs N]   (defaults 16 MiB per database, 3 pairs)
//   bench_backuprun --parallel N [--size-mib M] [--compress]
//       N manual runs of one database at once (with an MD5 digest, no upload; compressed with
//       --compress); prints the time until all have ended, the peak resident size while they
//       ran and the resident size of the idle process before and after them.

#include "backupshapedfile.h"
#include "benchsummary.h"
#include "ftpfixture.h"
#include "pairedtimes.h"
#include "procstatus.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString lzmaOptions()
{
    return QStringLiteral(
        "--lzma1=preset=5,dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=32,mf=bt4,depth=32");
}

// A tool run, started now; waited for by finish().
class ToolRun
{
public:
    ToolRun(const QString &program, const QStringList &args)
    {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, args);
    }
    bool finish()
    {
        if (!m_process.waitForFinished(-1) || m_process.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(m_process.program()),
                m_process.readAllStandardError().constData());
            return false;
        }
        return true;
    }

private:
    QProcess m_process;
};

double secondsOf(QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

QList<BackupRecordEntity> rowsOfLastRun()
{
    QList<BackupRecordEntity> rows;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
        QStringLiteral("select * from my_backup_record_entity where pid = (select max(id) from "
                       "my_backup_record) "
                       "order by dbIndex"),
        {}, rows, error);
    return rows;
}

struct Tools
{
    QString work;
    QString uploadUrl;
    int round = 0;

    QString compressedOf(const BackupRecordEntity &row) const
    {
        return work + QLatin1Char('/') + QFileInfo(row.dbFilePath).fileName()
            + QStringLiteral(".lzma");
    }
    QStringList xz(const BackupRecordEntity &row) const
    {
        return { QStringLiteral("-c"),
            QStringLiteral("xz --format=lzma %1 -c \"$0\" > \"$1\"").arg(lzmaOptions()),
            row.dbFilePath, compressedOf(row) };
    }
    // openssl uses the processor's SHA instructions, as the engine's digest does.
    static ToolRun *sha256(const QString &file)
    {
        return new ToolRun(QStringLiteral("openssl"),
            { QStringLiteral("dgst"), QStringLiteral("-sha256"), file });
    }
    QStringList curl(const QString &file) const
    {
        return { QStringLiteral("-s"), QStringLiteral("--ftp-create-dirs"), QStringLiteral("-T"),
            file, uploadUrl.arg(round) };
    }

    // Compress, digest both files and upload, one step after the other.
    double oneAfterAnother(const QList<BackupRecordEntity> &rows)
    {
        ++round;
        QElapsedTimer timer;
        timer.start();
        for (const BackupRecordEntity &row : rows) {
            const QString out = compressedOf(row);
            if (!ToolRun(QStringLiteral("sh"), xz(row)).finish()
                || !std::unique_ptr<ToolRun>(sha256(row.dbFilePath))->finish()
                || !std::unique_ptr<ToolRun>(sha256(out))->finish()
                || !ToolRun(QStringLiteral("curl"), curl(out)).finish())
                return -1;
        }
        return secondsOf(timer);
    }

    // As the engine overlaps: the backup file's digest beside its compression, then the
    // compressed file's digest and upload beside the next file's compression.
    double overlapped(const QList<BackupRecordEntity> &rows)
    {
        ++round;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::unique_ptr<ToolRun>> background;
        bool ok = true;
        for (const BackupRecordEntity &row : rows) {
            const QString out = compressedOf(row);
            background.emplace_back(sha256(row.dbFilePath));
            ok = ToolRun(QStringLiteral("sh"), xz(row)).finish() && ok;
            background.emplace_back(sha256(out));
            background.push_back(std::make_unique<ToolRun>(QStringLiteral("curl"), curl(out)));
        }
        for (auto &run : background)
            ok = run->finish() && ok;
        return ok ? secondsOf(timer) : -1;
    }
};

struct EngineRun
{
    double seconds = -1;
    double backupsWritten = 0;
    QList<BackupRecordEntity> rows;
};

EngineRun runEngine(ScheduleManager *engine, const QString &id)
{
    EngineRun run;
    QElapsedTimer timer;
    timer.start();
    const QList<BackupRecordEntity> before = rowsOfLastRun();
    const qint64 previousPid = before.isEmpty() ? 0 : before.first().pid;
    engine->executeNow(id, false);
    for (;;) {
        QList<BackupRecordEntity> rows = rowsOfLastRun();
        if (!rows.isEmpty() && rows.first().pid == previousPid)
            rows.clear();
        if (run.backupsWritten == 0 && !rows.isEmpty())
            run.backupsWritten = secondsOf(timer);
        bool done = rows.size() == 4;
        for (const BackupRecordEntity &row : rows)
            done = done && row.dbStage == int(DbStage::UploadDone) && !row.dbFileHashValue.isEmpty()
                && !row.dbFileHashValue2.isEmpty();
        if (done) {
            run.seconds = secondsOf(timer);
            run.rows = rows;
            return run;
        }
        if (timer.elapsed() > 3600 * 1000) {
            std::fprintf(stderr, "run did not finish\n");
            return run;
        }
        QThread::msleep(20);
    }
}

qint64 residentKib()
{
    return procStatusKib("VmRSS:");
}

// Rows that reached their last stage (the hand-off fails: no FTP server is set) with every
// digest of the run written.
qint64 finishedRuns(bool compressed)
{
    qint64 count = 0;
    ScheduleRecord::instance()->selectCount(
        QStringLiteral("select count(*) as rows from my_backup_record_entity where dbStage = 110 "
                       "and dbFileHashValue <> ''")
            + (compressed ? QStringLiteral(" and dbFileHashValue2 <> ''") : QString()),
        {}, count);
    return count;
}

// The test SQL Server as the engine's SQL Server, backing up into localPath.
bool storeSqlSetting(const TdsFixture &server, const QString &localPath)
{
    const MsSqlSetting sql = tdsSqlSetting(server, localPath);
    QString message;
    if (ScheduleManager::instance()->setMsSqlSetting(sql, message))
        return true;
    std::fprintf(stderr, "settings: %s\n", qPrintable(message));
    return false;
}

int parallelRuns(int runs, qint64 sizeMib, bool compress)
{
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("shape.bak"));
    BackupShapedFile shaped;
    if (!shaped.write(source, sizeMib << 20)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    databases << TdsDatabase { QStringLiteral("sales"), 5, sizeMib << 20 };
    TdsFixture server(databases, QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-source"), source });
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    ScheduleManager *engine = ScheduleManager::instance();
    if (!storeSqlSetting(server, work.filePath(QStringLiteral("bak"))))
        return 1;
    ScheduleItem item;
    item.setName(QStringLiteral("parallel"));
    item.setParams(QStringLiteral("sales"));
    item.setCronExpress(QStringLiteral("0 0 3 1 1 ?"));
    item.setHashType(QStringLiteral("md5"));
    item.setCompress(compress);
    QString id;
    if (!engine->addSchedule(item, id)) {
        std::fprintf(stderr, "schedule: %s\n", qPrintable(id));
        return 1;
    }
    qint64 peak = 0;
    auto waitFor = [&](qint64 count) {
        QElapsedTimer timer;
        timer.start();
        while (finishedRuns(compress) < count) {
            if (timer.elapsed() > 3600 * 1000)
                return false;
            peak = std::max(peak, residentKib());
            QThread::msleep(20);
        }
        return true;
    };
    // One run first, so what the first run loads for good (the ODBC driver) counts as before.
    engine->executeNow(id, false);
    if (!waitFor(1))
        return 1;
    // The digest threads write their row and then end.
    QThread::msleep(3000);
    const QString loadBefore = BenchSummary::loadAverage();
    const qint64 before = residentKib();
    peak = before;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        engine->executeNow(id, false);
    if (!waitFor(runs + 1)) {
        std::fprintf(stderr, "runs did not finish\n");
        return 1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QString loadAfter = BenchSummary::loadAverage();
    QThread::msleep(3000);
    const qint64 after = residentKib();
    std::printf("%d parallel runs of one %lld MiB database (md5 digest, %s): all ended after "
                "%.2f s; idle RSS before %lld KiB, peak %lld KiB (high-water mark %lld KiB), "
                "idle after %lld KiB (%+lld KiB); load average %s at start, %s at end\n",
        runs, static_cast<long long>(sizeMib), compress ? "compressed" : "not compressed",
        seconds, static_cast<long long>(before), static_cast<long long>(peak),
        static_cast<long long>(procStatusKib("VmHWM:")), static_cast<long long>(after),
        static_cast<long long>(after - before), qPrintable(loadBefore), qPrintable(loadAfter));
    // No FTP server is set, so every hand-off fails: each row must end at that stage, whatever
    // digest was written while its stage waited.
    qint64 handOffFailed = 0;
    ScheduleRecord::instance()->selectCount(
        QStringLiteral("select count(*) as rows from my_backup_record_entity where dbStage = 110"),
        {}, handOffFailed);
    std::printf("  rows at the failed hand-off stage: %lld of %d\n",
        static_cast<long long>(handOffFailed), runs + 1);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qint64 sizeMib = 16;
    int pairs = 3;
    const QStringList args = app.arguments();
    const int sizeAt = args.indexOf(QStringLiteral("--size-mib"));
    if (sizeAt > 0 && sizeAt + 1 < args.size())
        sizeMib = args.at(sizeAt + 1).toLongLong();
    const int pairsAt = args.indexOf(QStringLiteral("--pairs"));
    if (pairsAt > 0 && pairsAt + 1 < args.size())
        pairs = qMax(1, args.at(pairsAt + 1).toInt());

    // The engine keeps its files beside the program: run from a temporary copy.
    if (!qEnvironmentVariableIsSet("BENCH_IN_COPY")) {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("bench_backuprun"));
        QFile::copy(app.applicationFilePath(), copy);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BENCH_IN_COPY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("CORVANE_SYSTEM_ROOT"), dir.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(copy, args.mid(1));
        child.waitForFinished(-1);
        return child.exitCode();
    }
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    const int parallelAt = args.indexOf(QStringLiteral("--parallel"));
    if (parallelAt > 0 && parallelAt + 1 < args.size())
        return parallelRuns(args.at(parallelAt + 1).toInt(), sizeAt > 0 ? sizeMib : 8,
            args.contains(QStringLiteral("--compress")));

    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("shape.bak"));
    BackupShapedFile shaped;
    if (!shaped.write(source, sizeMib << 20)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    std::printf("databases 4 x %lld MiB, 8 KiB pages with %.1f %% random bytes, %d pairs; load "
                "average %s\n",
        static_cast<long long>(sizeMib), 100 * shaped.randomShare(), pairs,
        qPrintable(BenchSummary::loadAverage()));
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    for (int i = 1; i <= 4; ++i)
        databases << TdsDatabase { QStringLiteral("db%1").arg(i), 4 + i, sizeMib << 20 };
    TdsFixture server(databases, QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-source"), source });
    FtpFixture ftp;
    QString error;
    if (!server.start(&error) || !ftp.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    ScheduleManager *engine = ScheduleManager::instance();
    if (!storeSqlSetting(server, work.filePath(QStringLiteral("bak"))))
        return 1;
    FtpSetting upload;
    upload.address = QStringLiteral("127.0.0.1");
    upload.port = ftp.port();
    upload.authUser = ftp.user();
    upload.authPassword = ftp.password();
    upload.serverPath = QStringLiteral("/up");
    QString message;
    if (!engine->setFtpSetting(upload, message)) {
        std::fprintf(stderr, "settings: %s\n", qPrintable(message));
        return 1;
    }
    ScheduleItem item;
    item.setName(QStringLiteral("bench"));
    item.setParams(QStringLiteral("db1,db2,db3,db4"));
    item.setCronExpress(QStringLiteral("0 0 3 1 1 ?"));
    item.setCompress(true);
    item.setHashType(QStringLiteral("sha256"));
    QString id;
    if (!engine->addSchedule(item, id)) {
        std::fprintf(stderr, "schedule: %s\n", qPrintable(id));
        return 1;
    }

    BenchSummary summary;
    Tools tools;
    tools.work = work.path();
    tools.uploadUrl = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/manual/r%4/")
                          .arg(ftp.user(), ftp.password())
                          .arg(ftp.port())
                          .arg(QStringLiteral("%1"));
    // The first run writes the backup files that the anchors of the first pair work on.
    EngineRun last = runEngine(engine, id);
    if (last.seconds < 0)
        return 1;
    std::printf("first engine run (files for the anchors) %.2f s, backup statements done after "
                "%.2f s\n",
        last.seconds, last.backupsWritten);
    std::vector<double> backupsWritten;
    std::vector<double> serial;
    QList<BackupRecordEntity> toolRows;
    PairedTimes overlapped(QStringLiteral("backup run of 4 x %1 MiB, engine vs overlapped tools")
                               .arg(sizeMib));
    for (int i = 0; i < pairs; ++i) {
        EngineRun now;
        double overlap = -1, oneByOne = -1;
        auto anchors = [&] {
            toolRows = last.rows;
            oneByOne = tools.oneAfterAnother(last.rows);
            overlap = tools.overlapped(last.rows);
        };
        PairedTimes::inPairOrder(i, [&] { now = runEngine(engine, id); }, anchors);
        if (now.seconds < 0 || overlap < 0 || oneByOne < 0)
            return 1;
        last = now;
        // The backup statements are the test server's work, the same for both: the anchors
        // start from files already written, so that time is added to them.
        const double anchorOverlap = now.backupsWritten + overlap;
        const double anchorSerial = now.backupsWritten + oneByOne;
        std::printf("  pair %d (%s first): engine %.2f s (backups done %.2f s); tools overlapped "
                    "%.2f s, one after another %.2f s (backups added)\n",
            i + 1, PairedTimes::oursFirst(i) ? "engine" : "tools", now.seconds, now.backupsWritten, anchorOverlap,
            anchorSerial);
        overlapped.add(now.seconds, anchorOverlap);
        serial.push_back(anchorSerial);
        backupsWritten.push_back(now.backupsWritten);
    }
    qint64 compressedTotal = 0, toolTotal = 0;
    for (const BackupRecordEntity &row : toolRows) {
        compressedTotal += row.db7zFileSize;
        toolTotal += QFileInfo(tools.compressedOf(row)).size();
    }
    std::printf("compressed bytes: engine %lld, xz %lld (%.1f %% of the backups)\n",
        static_cast<long long>(compressedTotal), static_cast<long long>(toolTotal),
        100.0 * double(compressedTotal) / double(4 * (sizeMib << 20)));
    std::printf("backup statements (the test server's part, in both): median %.2f s\n",
        PairedTimes::median(backupsWritten));
    summary.add(overlapped, 4.0 * sizeMib, QStringLiteral("MiB"));
    summary.add(QStringLiteral("backup run of 4 x %1 MiB, engine vs tools one after another [%2 "
                               "pairs]")
                    .arg(sizeMib)
                    .arg(overlapped.pairs()),
        QStringLiteral("%1 s").arg(overlapped.oursMedian(), 0, 'f', 4),
        QStringLiteral("%1 s").arg(PairedTimes::median(serial), 0, 'f', 4),
        overlapped.oursMedian() / PairedTimes::median(serial));
    summary.print();
    return 0;
}
