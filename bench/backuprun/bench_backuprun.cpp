// A whole backup run of four databases against the test SQL Server and a loopback FTP server,
// timed from the start of the run until the last entity row reaches stage 140, against the same
// steps run one after another with the command-line tools (xz, sha256sum, curl) on the same
// files in the same run.
//
//   bench_backuprun [--size-mib N]   (default 256 MiB per database)
//   bench_backuprun --parallel N [--size-mib M]
//       N manual runs of one database at once (with an MD5 digest, no compression, no upload);
//       prints the resident size of the idle process before and after them.

#include "ftpfixture.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "tdsfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

double runTimed(const QString &program, const QStringList &args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
            process.readAllStandardError().constData());
    return timer.elapsed() / 1000.0;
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

qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

qint64 finishedRuns()
{
    qint64 count = 0;
    ScheduleRecord::instance()->selectCount(
        QStringLiteral("select count(*) as rows from my_backup_record_entity where dbStage >= 30 and "
                       "dbFileHashValue <> ''"),
        {}, count);
    return count;
}

int parallelRuns(int runs, qint64 sizeMib)
{
    QTemporaryDir work;
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    databases << TdsDatabase { QStringLiteral("sales"), 5, sizeMib << 20 };
    TdsFixture server(databases);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }
    ScheduleManager *engine = ScheduleManager::instance();
    MsSqlSetting sql;
    sql.instance = QStringLiteral(".");
    sql.port = server.port();
    sql.authType = 2;
    sql.authUser = server.user();
    sql.authPassword = server.password();
    sql.localPath = work.filePath(QStringLiteral("bak"));
    QString message;
    if (!engine->setMsSqlSetting(sql, message)) {
        std::fprintf(stderr, "settings: %s\n", qPrintable(message));
        return 1;
    }
    ScheduleItem item;
    item.setName(QStringLiteral("parallel"));
    item.setParams(QStringLiteral("sales"));
    item.setCronExpress(QStringLiteral("0 0 3 1 1 ?"));
    item.setHashType(QStringLiteral("md5"));
    QString id;
    if (!engine->addSchedule(item, id)) {
        std::fprintf(stderr, "schedule: %s\n", qPrintable(id));
        return 1;
    }
    auto waitFor = [](qint64 count) {
        QElapsedTimer timer;
        timer.start();
        while (finishedRuns() < count) {
            if (timer.elapsed() > 1800 * 1000)
                return false;
            QThread::msleep(50);
        }
        // The digest threads write their row and then end.
        QThread::msleep(3000);
        return true;
    };
    // One run first, so what the first run loads for good (the ODBC driver) counts as before.
    engine->executeNow(id, false);
    if (!waitFor(1))
        return 1;
    const qint64 before = residentKib();
    qint64 peak = before;
    for (int i = 0; i < runs; ++i)
        engine->executeNow(id, false);
    QElapsedTimer timer;
    timer.start();
    while (finishedRuns() < runs + 1 && timer.elapsed() < 1800 * 1000) {
        peak = std::max(peak, residentKib());
        QThread::msleep(20);
    }
    if (!waitFor(runs + 1)) {
        std::fprintf(stderr, "runs did not finish\n");
        return 1;
    }
    const qint64 after = residentKib();
    std::printf("%d parallel runs of one %lld MiB database (md5 digest): idle RSS before %lld KiB, "
                "peak %lld KiB, idle after %lld KiB (%+lld KiB)\n",
        runs, static_cast<long long>(sizeMib), static_cast<long long>(before),
        static_cast<long long>(peak), static_cast<long long>(after),
        static_cast<long long>(after - before));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMib = 256;
    const QStringList args = app.arguments();
    const int sizeAt = args.indexOf(QStringLiteral("--size-mib"));
    if (sizeAt > 0 && sizeAt + 1 < args.size())
        sizeMib = args.at(sizeAt + 1).toLongLong();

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
        return parallelRuns(args.at(parallelAt + 1).toInt(), sizeAt > 0 ? sizeMib : 8);

    QTemporaryDir work;
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    for (int i = 1; i <= 4; ++i)
        databases << TdsDatabase { QStringLiteral("db%1").arg(i), 4 + i, sizeMib << 20 };
    TdsFixture server(databases);
    FtpFixture ftp;
    QString error;
    if (!server.start(&error) || !ftp.start(&error)) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(error));
        return 1;
    }

    ScheduleManager *engine = ScheduleManager::instance();
    MsSqlSetting sql;
    sql.instance = QStringLiteral(".");
    sql.port = server.port();
    sql.authType = 2;
    sql.authUser = server.user();
    sql.authPassword = server.password();
    sql.localPath = work.filePath(QStringLiteral("bak"));
    FtpSetting upload;
    upload.address = QStringLiteral("127.0.0.1");
    upload.port = ftp.port();
    upload.authUser = ftp.user();
    upload.authPassword = ftp.password();
    upload.serverPath = QStringLiteral("/up");
    QString message;
    if (!engine->setMsSqlSetting(sql, message) || !engine->setFtpSetting(upload, message)) {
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

    QElapsedTimer timer;
    timer.start();
    engine->executeNow(id, false);
    QList<BackupRecordEntity> rows;
    double backupsWritten = 0;
    for (;;) {
        rows = rowsOfLastRun();
        if (backupsWritten == 0 && !rows.isEmpty())
            backupsWritten = timer.elapsed() / 1000.0;
        bool done = rows.size() == 4;
        for (const BackupRecordEntity &row : rows)
            done = done && row.dbStage == int(DbStage::UploadDone) && !row.dbFileHashValue.isEmpty()
                && !row.dbFileHashValue2.isEmpty();
        bool uploaded = rows.size() == 4;
        for (const BackupRecordEntity &row : rows)
            uploaded = uploaded && row.dbStage == int(DbStage::UploadDone);
        if (uploaded && done)
            break;
        if (timer.elapsed() > 3600 * 1000) {
            std::fprintf(stderr, "run did not finish\n");
            return 1;
        }
        QThread::msleep(20);
    }
    const double runSeconds = timer.elapsed() / 1000.0;

    // The same steps one after another with the tools, on the run's own backup files.
    const QString lzma = QStringLiteral(
        "--lzma1=preset=5,dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=32,mf=bt4,depth=32");
    double compress = 0, digests = 0, uploads = 0;
    qint64 compressedTotal = 0, toolTotal = 0;
    for (const BackupRecordEntity &row : rows) {
        const QString out
            = work.filePath(QFileInfo(row.dbFilePath).fileName() + QStringLiteral(".lzma"));
        compress += runTimed(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("xz --format=lzma %1 -c \"$0\" > \"$1\"").arg(lzma), row.dbFilePath,
                out });
        digests += runTimed(QStringLiteral("sha256sum"), { row.dbFilePath });
        digests += runTimed(QStringLiteral("sha256sum"), { out });
        uploads += runTimed(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("--ftp-create-dirs"), QStringLiteral("-T"), out,
                QStringLiteral("ftp://%1:%2@127.0.0.1:%3/manual/")
                    .arg(ftp.user(), ftp.password())
                    .arg(ftp.port()) });
        compressedTotal += row.db7zFileSize;
        toolTotal += QFileInfo(out).size();
    }
    const double sum = backupsWritten + compress + digests + uploads;
    std::printf("databases                 4 x %lld MiB\n", static_cast<long long>(sizeMib));
    std::printf("engine run                %.2f s (backup statements done after %.2f s)\n",
        runSeconds, backupsWritten);
    std::printf(
        "by hand: backups %.2f s, xz %.2f s, sha256sum x2 %.2f s, curl %.2f s, sum %.2f s\n",
        backupsWritten, compress, digests, uploads, sum);
    std::printf("ratio run / sum           %.3f\n", runSeconds / sum);
    std::printf("ratio run / (backups + xz + curl) %.3f\n",
        runSeconds / (backupsWritten + compress + uploads));
    std::printf("compressed bytes: engine %lld, xz %lld\n", static_cast<long long>(compressedTotal),
        static_cast<long long>(toolTotal));
    return 0;
}
