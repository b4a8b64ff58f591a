// Record store figures on a filled file: page queries, write rates and a bulk delete, each
// next to the same SQL run through the sqlite3 shell on the same file.
// Usage: bench_store [folder]   (default: a temporary folder, removed afterwards)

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

constexpr int logRows = 1000000;
constexpr int viewRows = 200000;
constexpr int entitiesPerRun = 4;
constexpr int repeats = 7;

QString g_path;
qint64 g_now = 0;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void fill()
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
    db.setDatabaseName(g_path);
    db.open();
    {
        QSqlQuery q(db);
        q.exec("pragma synchronous = off");
        q.exec("begin");
        static const char *words[] = { "backup", "upload", "compress", "digest", "database",
            "timeout", "disk", "full", "ftp", "connection", "refused", "done", "started", "failed",
            "retry", "file", "备份", "上传", "压缩", "完成" };
        QRandomGenerator rng(42);
        q.prepare("insert into my_backup_log (level, timestamp, text, error) values (?, ?, ?, ?)");
        const qint64 span = 10 * 86400;
        for (int i = 0; i < logRows; ++i) {
            QStringList text;
            const int n = 3 + rng.bounded(6);
            for (int w = 0; w < n; ++w)
                text << words[rng.bounded(int(sizeof words / sizeof *words))];
            text << QString::number(rng.bounded(100000));
            q.addBindValue((rng.bounded(5) + 1) * 10);
            q.addBindValue(g_now - span + qint64(i) * span / logRows);
            q.addBindValue(text.join(' '));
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
        const int runs = viewRows / entitiesPerRun;
        for (int r = 0; r < runs; ++r) {
            const qint64 t = g_now - span + qint64(r) * span / runs;
            run.addBindValue(QString("schedule %1").arg(r % 37));
            run.addBindValue(t);
            run.addBindValue(t);
            run.exec();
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
        q.exec("commit");
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("fill");
}

// Runs script through the sqlite3 shell; returns the summed "Run Time: real" of its statements
// in ms, or the wall time of the process when wall is set.
double shellMs(const QString &script, bool wall = false)
{
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start("sqlite3", { "-batch", g_path });
    shell.waitForStarted();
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
    return QString("select count(1) as rows from %1%2;\nselect * from %1%2%3 limit %4 offset %5;\n")
        .arg(relation, where.isEmpty() ? "" : " where " + where, order)
        .arg(pageSize)
        .arg(offset);
}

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
        std::vector<double> ours, bare;
        bool ok = true;
        for (int i = 0; i < repeats; ++i) {
            ours.push_back(msOf([&] {
                if (logPage) {
                    BackupLogPage page;
                    ok = ok && store->selectPageDataAsBackupLog(request, page);
                } else {
                    BackupRecordViewPage page;
                    ok = ok && store->selectPageDataAsBackupRecordView(request, page);
                }
            }));
            // Filter pieces as the client sends them are plain SQL too.
            bare.push_back(shellMs(pageSql(logPage ? "my_backup_log" : "my_backup_record_view",
                filter.trimmed(), orderField.isEmpty() ? "" : " order by " + orderField + " desc",
                100, (w.pageNo - 1) * 100)));
        }
        const double o = median(ours), b = median(bare);
        std::printf("%-44s %-6s pages %7lld  ours %8.1f ms  sqlite3 %8.1f ms  ratio %5.2f%s\n",
            label, w.name, static_cast<long long>(pages), o, b, o / b, ok ? "" : "  FAILED");
    }
}

void writeFigure(const char *label, int threads, int perThread,
    const std::function<void(int thread, int i)> &op, const std::function<QString(int)> &sql)
{
    std::vector<double> ours, bare;
    for (int r = 0; r < 3; ++r) {
        ours.push_back(msOf([&] {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    for (int i = 0; i < perThread; ++i)
                        op(t, i);
                });
            for (auto &p : pool)
                p.join();
        }));
        bare.push_back(msOf([&] {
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
        }));
    }
    const double total = threads * perThread;
    const double o = total / (median(ours) / 1000), b = total / (median(bare) / 1000);
    std::printf("%-44s ours %8.0f /s  sqlite3 %8.0f /s  ratio %5.2f\n", label, o, b, o / b);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(folder);
    g_path = folder + "/storage_db1.sqlite3";
    QFile::remove(g_path);
    g_now = currentSecsSinceEpoch();

    ScheduleRecord *store = ScheduleRecord::instance();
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
    for (int threads : { 1, 8 }) {
        const int per = 200 / threads;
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
            [store](int t, int i) {
                store->updateEntityStage(firstEntity + t * 1000 + i, 150, "upload failed");
            },
            [](int i) {
                return QString("update my_backup_record_entity set dbStage = 150, uploadMessage = "
                               "'upload failed', updatedTime = %1 where id = %2 and updatedTime "
                               "<= %1")
                    .arg(currentSecsSinceEpoch())
                    .arg(firstEntity + 100000 + i);
            });
    }

    std::vector<double> ours, bare;
    for (int r = 0; r < 3; ++r) {
        // The bare run does what the store does: one transaction, the ids in pieces of 500.
        QList<qint64> ids;
        QString script = QStringLiteral("begin immediate;\n");
        for (int piece = 0; piece < 2; ++piece) {
            QStringList values;
            for (int i = piece * 500; i < piece * 500 + 500; ++i) {
                ids << qint64(1 + r * 2000 + i);
                values << QString::number(1 + r * 2000 + 1000 + i);
            }
            script += QStringLiteral("delete from my_backup_log where id in (%1);\n")
                          .arg(values.join(QLatin1Char(',')));
        }
        script += QStringLiteral("commit;\n");
        qint64 deleted = 0;
        ours.push_back(msOf([&] { store->deleteListDataAsBackupLog(ids, &deleted); }));
        bare.push_back(shellMs(script, true));
    }
    std::printf("%-44s ours %8.1f ms  sqlite3 %8.1f ms  ratio %5.2f\n", "delete 1000 log ids",
        median(ours), median(bare), median(ours) / median(bare));
    return 0;
}
