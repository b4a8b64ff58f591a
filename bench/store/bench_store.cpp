// Record store figures on a filled file: page queries, write rates and a bulk delete, each
// next to the same SQL run through the sqlite3 shell on the same file, in alternating pairs.
// A page request is timed whole in this process; the shell's side is the sum of its statements'
// own timers (".timer on"), so neither pays for a process start.
//
//   bench_store [--rows N] [--pairs N] [--dir PATH]
//
// --rows: log lines, e.g. 10k, 100k (default) or 1M; the record view gets a fifth as many rows.
// --pairs: pairs per page case (default 7). --dir: keep the file there instead of a temporary
// folder.

#include "benchsummary.h"
#include "pairedtimes.h"
#include "schedulerecord.h"
#include "timetext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Defaults for --rows; main recomputes viewRows as a fifth of logRows.
int logRows = 100000;
int viewRows = 20000;
// fill() writes viewRows / entitiesPerRun record rows with this many entity rows each.
constexpr int entitiesPerRun = 4;
int pagePairs = 7;
// Set in main before any figure runs; pageFigure and writeFigure add their results through it.
BenchSummary *g_summary = nullptr;

QString g_path;
// Fixed once in main, so fill's timestamps and the week filters measured from it agree.
qint64 g_now = 0;

// Wall time of work in milliseconds; callers divide by 1000 to hand seconds to PairedTimes.
double msOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void fill()
{
    // A separately named connection, so it does not collide with the store's own.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
    db.setDatabaseName(g_path);
    db.open();
    {
        QSqlQuery q(db);
        // Synchronous off and one transaction around all inserts keep the fill short; it is
        // committed at the end.
        q.exec("pragma synchronous = off");
        q.exec("begin");
        static const char *words[] = { "backup", "upload", "compress", "digest", "database",
            "timeout", "disk", "full", "ftp", "connection", "refused", "done", "started", "failed",
            "retry", "file", "备份", "上传", "压缩", "完成" };
        QRandomGenerator rng(42);
        q.prepare("insert into my_backup_log (level, timestamp, text, error) values (?, ?, ?, ?)");
        // Timestamps spread evenly over the ten days before g_now: with 100000 lines, each is 8.64
        // s after the previous.
        const qint64 span = 10 * 86400;
        for (int i = 0; i < logRows; ++i) {
            QStringList text;
            // Each line has 3 to 8 random words plus a number.
            const int n = 3 + rng.bounded(6);
            for (int w = 0; w < n; ++w)
                text << words[rng.bounded(int(sizeof words / sizeof *words))];
            text << QString::number(rng.bounded(100000));
            // Levels 10 to 50 in steps of 10, so level = 40 in the client filter matches about a
            // fifth.
            q.addBindValue((rng.bounded(5) + 1) * 10);
            q.addBindValue(g_now - span + qint64(i) * span / logRows);
            q.addBindValue(text.join(' '));
            // About a quarter of the lines get an error text, the rest an empty string.
            q.addBindValue(rng.bounded(4) == 0 ? QString("errno %1").arg(rng.bounded(100)) : "");
            q.exec();
        }
        QSqlQuery run(db);
        run.prepare("insert into my_backup_record (type, name, params, trigger, compress, "
                    "dbCounter, dbSuccessed, dbFailed, scheduleId, scheduleRemark, createdTime, "
                    "updatedTime) values (1, ?, 'a,b,c,d', 1, 1, 4, 0, 0, 'sid', 'remark', ?, ?)");
        QSqlQuery entity(db);
        entity.prepare("insert into my_backup_record_entity (pid, dbName, dbIndex, dbFileSize, "
                       "dbFilePath, dbFileHashType, dbFileHashValue, dbFileHashType2, "
                       "dbFileHashValue2, dbStage, uploadTries, uploadUrl, uploadStatus, "
                       "uploadMessage, createdTime, updatedTime) values (?, ?, ?, 1000000, "
                       "'/bak/x.bak', 1, 'abc', 2, 'def', ?, 1, 'ftp://h/x', 1, 'ok', ?, ?)");
        // E.g. 20000 view rows give 5000 record rows with 4 entities each.
        const int runs = viewRows / entitiesPerRun;
        for (int r = 0; r < runs; ++r) {
            const qint64 t = g_now - span + qint64(r) * span / runs;
            run.addBindValue(QString("schedule %1").arg(r % 37));
            run.addBindValue(t);
            run.addBindValue(t);
            run.exec();
            // The entities point at the record row just inserted.
            const qint64 pid = run.lastInsertId().toLongLong();
            for (int e = 0; e < entitiesPerRun; ++e) {
                entity.addBindValue(pid);
                entity.addBindValue(QString("db%1").arg(e));
                entity.addBindValue(e + 1);
                entity.addBindValue(QList<int> { 30, 50, 140, 150 }[rng.bounded(4)]);
                entity.addBindValue(t);
                entity.addBindValue(t);
                entity.exec();
            }
        }
        // Commits through q, the query that began the transaction; all three queries share the
        // connection db.
        q.exec("commit");
    }
    db.close();
    // The handle is dropped before removeDatabase, which would otherwise warn that the connection
    // is still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("fill");
}

// Runs script through the sqlite3 shell; returns the summed "Run Time: real" of its statements
// in ms, or the wall time of the process when wall is set.
double shellMs(const QString &script, bool wall = false)
{
    QProcess shell;
    QElapsedTimer timer;
    // Started before the process, so wall mode includes the shell's start.
    timer.start();
    shell.start("sqlite3", { "-batch", g_path });
    shell.waitForStarted();
    // .timeout lets the shell wait up to 5 s on a locked file; .timer on makes it print a Run Time
    // line per statement.
    shell.write((".timeout 5000\n" + QString(wall ? "" : ".timer on\n") + script).toUtf8());
    shell.closeWriteChannel();
    shell.waitForFinished(-1);
    if (wall)
        return timer.nsecsElapsed() / 1e6;
    double total = 0;
    static const QRegularExpression re("Run Time: real ([0-9.]+)");
    auto it = re.globalMatch(QString::fromUtf8(shell.readAllStandardOutput()));
    while (it.hasNext())
        total += it.next().captured(1).toDouble() * 1000;
    return total;
}

// The SQL a page request runs, with the values written in.
QString pageSql(const QString &relation, const QString &where, const QString &order,
    qint64 pageSize, qint64 offset)
{
    // A count and a page select, both timed by the shell; e.g. page 3 with size 100 gives offset
    // 200.
    return QString("select count(1) as rows from %1%2;\nselect * from %1%2%3 limit %4 offset %5;\n")
        .arg(relation, where.isEmpty() ? "" : " where " + where, order)
        .arg(pageSize)
        .arg(offset);
}

// Finds the page count with one untimed request, then times the first, middle and last page in
// pairs against the same SQL in the shell.
void pageFigure(const char *label, bool logPage, const QString &filter, const QString &orderField)
{
    ScheduleRecord *store = ScheduleRecord::instance();
    CPageParam request;
    request.pageSize = 100;
    request.filter = filter;
    request.orderField = orderField;
    qint64 pages = 0;
    {
        BackupLogPage page;
        BackupRecordViewPage view;
        if (logPage)
            store->selectPageDataAsBackupLog(request, page), pages = page.pages;
        else
            store->selectPageDataAsBackupRecordView(request, view), pages = view.pages;
    }
    const struct
    {
        const char *name;
        qint64 pageNo;
    } which[] = { { "first", 1 }, { "middle", qMax<qint64>(1, pages / 2) }, { "last", pages } };
    for (const auto &w : which) {
        request.pageNo = int(w.pageNo);
        bool ok = true;
        // Returns seconds, as PairedTimes expects.
        auto ours = [&] {
            return msOf([&] {
                if (logPage) {
                    BackupLogPage page;
                    // ok stays false after the first failing call, so FAILED marks a case in which
                    // any run failed.
                    ok = ok && store->selectPageDataAsBackupLog(request, page);
                } else {
                    BackupRecordViewPage page;
                    ok = ok && store->selectPageDataAsBackupRecordView(request, page);
                }
            }) / 1000;
        };
        // Filter pieces as the client sends them are plain SQL too.
        const QString sql = pageSql(logPage ? "my_backup_log" : "my_backup_record_view",
            filter.trimmed(), orderField.isEmpty() ? "" : " order by " + orderField + " desc", 100,
            (w.pageNo - 1) * 100);
        auto shell = [&] { return shellMs(sql) / 1000; };
        // One untimed run of each side before the pairs.
        ours();
        shell();
        PairedTimes times(QString("%1, %2 page of %3").arg(label, w.name).arg(pages));
        times.run(pagePairs, ours, shell);
        // One line per case, after the per-pair lines that run() printed.
        std::printf("%-44s %-6s pages %7lld  ours %8.1f ms  sqlite3 %8.1f ms  ratio %5.2f%s\n",
            label, w.name, static_cast<long long>(pages), times.oursMedian() * 1000,
            times.anchorMedian() * 1000, times.ratio(), ok ? "" : "  FAILED");
        g_summary->add(times);
    }
}

// Runs perThread operations on each of threads threads through our store, against the same count
// of statements with each thread sending its own script to a separate sqlite3 shell; both sides
// are timed by wall clock, so the shell's side includes its process starts.
void writeFigure(const char *label, int threads, int perThread,
    const std::function<void(int thread, int i)> &op, const std::function<QString(int)> &sql)
{
    auto ours = [&] {
        return msOf([&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    for (int i = 0; i < perThread; ++i)
                        op(t, i);
                });
            for (auto &p : pool)
                p.join();
        }) / 1000;
    };
    auto shell = [&] {
        return msOf([&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    QString script;
                    for (int i = 0; i < perThread; ++i)
                        script += sql(t * perThread + i) + ";\n";
                    shellMs(script, true);
                });
            for (auto &p : pool)
                p.join();
        }) / 1000;
    };
    PairedTimes times(QString("%1 x %2").arg(label).arg(threads * perThread));
    // Three pairs, whatever --pairs says.
    times.run(3, ours, shell);
    const double total = threads * perThread;
    // Operations per second at the median; b / o equals our median time over the shell's, matching
    // ratio() elsewhere.
    const double o = total / times.oursMedian(), b = total / times.anchorMedian();
    std::printf("%-44s ours %8.0f /s  sqlite3 %8.0f /s  ratio %5.2f\n", label, o, b, b / o);
    g_summary->add(times);
}

} // namespace

// Parses counts such as 10k or 1M, in either case; "1M" gives 1000000, and a non-number gives 0,
// which main rejects.
int rowCount(const QString &text)
{
    QString t = text.trimmed().toLower();
    int scale = 1;
    if (t.endsWith('k'))
        scale = 1000, t.chop(1);
    else if (t.endsWith('m'))
        scale = 1000000, t.chop(1);
    return t.toInt() * scale;
}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString folderArg;
    // Options are read as name and value pairs; an unknown name is skipped with the word after it.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rows")
            logRows = rowCount(args[i + 1]);
        else if (args[i] == "--pairs")
            pagePairs = qMax(1, args[i + 1].toInt());
        else if (args[i] == "--dir")
            folderArg = args[i + 1];
    }
    // Fewer than 1000 rows, including an unparsable --rows, ends with the usage line and exit code
    // 2.
    if (logRows < 1000) {
        std::fprintf(stderr, "usage: bench_store [--rows N|Nk|NM] [--pairs N] [--dir PATH]\n");
        return 2;
    }
    // E.g. 100000 log lines give 20000 record-view rows.
    viewRows = qMax(entitiesPerRun, logRows / 5);
    BenchSummary summary;
    g_summary = &summary;
    // QTemporaryDir removes its folder when main returns, so the file is kept only with --dir.
    QTemporaryDir temp;
    const QString folder = folderArg.isEmpty() ? temp.path() : folderArg;
    QDir().mkpath(folder);
    g_path = folder + "/storage_db1.sqlite3";
    // Removing an earlier file makes each run start empty.
    QFile::remove(g_path);
    g_now = currentSecsSinceEpoch();

    ScheduleRecord *store = ScheduleRecord::instance();
    // The store is pointed at the file before fill writes into it.
    store->setDatabasePath(g_path);
    const double fillMs = msOf(fill);
    std::printf("filled %d log lines and %d record-view rows in %.1f s (%s)\n", logRows, viewRows,
        fillMs / 1000, qPrintable(g_path));

    const qint64 week = g_now - 7 * 86400;
    const QString logFilter
        = QString(" timestamp >= %1 and level = 40 and text like '%%timeout%%'").arg(week);
    pageFigure("log page, no filter", true, "", "");
    pageFigure("log page, client filter", true, logFilter, "");
    pageFigure("log page, client filter, by timestamp", true, logFilter, "timestamp");
    pageFigure("record page, backupTime, by backupTime", false,
        QString(" backupTime >= %1").arg(week), "backupTime");

    const qint64 firstEntity = 1;
    // Each figure does 96 operations: 96 on one thread or 12 on each of 8.
    for (int threads : { 1, 8 }) {
        const int per = 96 / threads;
        writeFigure(
            threads == 1 ? "appendLog, 1 thread" : "appendLog, 8 threads", threads, per,
            [store](int, int i) { store->appendLog(20, QString("bench line %1").arg(i)); },
            [](int i) {
                return QString("insert into my_backup_log (level, timestamp, text, error) values "
                               "(20, %1, 'bench line %2', '')")
                    .arg(g_now)
                    .arg(i);
            });
        writeFigure(
            threads == 1 ? "updateEntityStage, 1 thread" : "updateEntityStage, 8 threads", threads,
            per,
            [store, per](int t, int i) {
                // Ours updates entities in the first half of the id range and the shell those in
                // the second, so neither side touches rows the other changed.
                store->updateEntityStage(
                    firstEntity + (t * per + i) % (viewRows / 2), 150, "upload failed");
            },
            [](int i) {
                return QString("update my_backup_record_entity set dbStage = 150, uploadMessage = "
                               "'upload failed', updatedTime = %1 where id = %2 and updatedTime "
                               "<= %1")
                    .arg(currentSecsSinceEpoch())
                    .arg(firstEntity + viewRows / 2 + i % (viewRows / 2));
            });
    }

    // Each pair deletes ids of its own: ours the first half of its block, the shell the
    // second. The shell does what the store does: one transaction, the ids in pieces of 500.
    int oursBlock = 0;
    int shellBlock = 0;
    PairedTimes deletes("delete 1000 log ids");
    deletes.run(
        3,
        [&] {
            QList<qint64> ids;
            // Each call takes the next block of 2000 ids: in pair 0 ours deletes 1 to 1000 and the
            // shell 1001 to 2000; in pair 1 ours deletes 2001 to 3000.
            const int block = oursBlock++;
            for (int i = 0; i < 1000; ++i)
                ids << qint64(1 + block * 2000 + i);
            qint64 deleted = 0;
            return msOf([&] { store->deleteListDataAsBackupLog(ids, &deleted); }) / 1000;
        },
        [&] {
            const int block = shellBlock++;
            // begin immediate takes the write lock at the start of the transaction.
            QString script = QStringLiteral("begin immediate;\n");
            for (int piece = 0; piece < 2; ++piece) {
                QStringList values;
                for (int i = piece * 500; i < piece * 500 + 500; ++i)
                    values << QString::number(1 + block * 2000 + 1000 + i);
                script += QStringLiteral("delete from my_backup_log where id in (%1);\n")
                              .arg(values.join(QLatin1Char(',')));
            }
            script += QStringLiteral("commit;\n");
            // Wall time, shell start included.
            return shellMs(script, true) / 1000;
        });
    // The delete figure joins the page and write figures before the summary is printed.
    summary.add(deletes);
    summary.print();
    return 0;
}
