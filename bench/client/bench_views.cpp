// bench_views: corvane-desk's lists on Qt's offscreen platform, with a main window whose
// service port has no listener.
//
// log page: a 500-row log page (the largest page size) applied to the log list and then
//   replaced by the next page, through WidgetLogs::applyLogPage, until painted; against a
//   QStandardItemModel filled with the same rows and shown in the same kind of view (a tree
//   view over a sorting proxy). Median per page of 21 rounds, and the ratio.
// schedules: 1,000 schedules from an op-100 answer text to painted rows, and one op-103
//   update of one of them until painted. Medians of 21 rounds, and the update's share of the
//   whole answer (an update should cost the row it changes, not the list).

#include "backuplog.h"
#include "benchdesk.h"
#include "gridlistwidget.h"
#include "loggridlistwidget.h"
#include "mainwindow.h"
#include "pairedtimes.h"
#include "serviceport.h"
#include "timetext.h"
#include "widgetlogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRounds = 21;
constexpr int kPageRows = 500;
constexpr int kSchedules = 1000;

// Each round receives its index; callers use its parity to switch between two inputs, so every
// round replaces what the previous one left.
double medianMs(const std::function<void(int)> &round)
{
    return PairedTimes::medianMs(kRounds, round);
}

// Builds page pageNo: page 1 holds ids 500 to 999 and page 2 ids 1000 to 1499, so the two pages
// share no id. With 100000 records in 500-row pages, pages is 200.
BackupLogPage logPage(int pageNo)
{
    BackupLogPage page;
    page.pageSize = kPageRows;
    page.pageNo = pageNo;
    page.records = 100000;
    page.pages = 100000 / kPageRows;
    const qint64 now = currentSecsSinceEpoch();
    for (int i = 0; i < kPageRows; ++i) {
        BackupLog line;
        line.id = qint64(pageNo) * kPageRows + i;
        // Levels cycle through 20, 30 and 40 row by row.
        line.level = 20 + 10 * (i % 3);
        // Timestamps fall by one second per row, counted back from now.
        line.timestamp = now - i;
        line.text = QStringLiteral("backup of database sales_%1 finished, 7z upload queued").arg(i);
        // Rows 0, 7, 14 and so on carry an error text; the rest carry an empty one.
        line.error = i % 7 ? QString() : QStringLiteral("timeout");
        page.list.append(line);
    }
    return page;
}

// A loopback port nobody listens on, within the service port range.
int unusedPort()
{
    // Port 0 lets the system pick a free port. The probe closes as it leaves scope, so the port
    // ends up free with no listener. Up to 200 picks are tried for one between 3000 and 50000, and
    // 49999 is returned otherwise.
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0) && probe.serverPort() >= 3000
            && probe.serverPort() <= 50000)
            return probe.serverPort();
    }
    return 49999;
}

void paint(QTreeView *view)
{
    // repaint() paints at once instead of scheduling a paint; processEvents then runs whatever the
    // change queued, so a round ends with the rows drawn.
    view->viewport()->repaint();
    QCoreApplication::processEvents();
}

void fillStandardModel(QStandardItemModel *model, const BackupLogPage &page)
{
    // Removing the rows keeps the five columns, so each call rebuilds the page from nothing, as a
    // replaced log page does.
    model->removeRows(0, model->rowCount());
    for (const BackupLog &line : page.list) {
        QList<QStandardItem *> row;
        // Each cell keeps its sort key under Qt::UserRole, the proxy's sort role, so the id, level
        // and timestamp columns sort as numbers. The level column always reads INFO whatever the
        // level.
        auto cell = [](const QString &text, const QVariant &sort) {
            auto *item = new QStandardItem(text);
            item->setData(sort, Qt::UserRole);
            return item;
        };
        row << cell(QString::number(line.id), line.id) << cell(QStringLiteral("INFO"), line.level)
            << cell(formatTimestamp(line.timestamp), line.timestamp) << cell(line.text, line.text)
            << cell(line.error, line.error);
        model->appendRow(row);
    }
}

// runStatus alternates 1, 0, 1 by index. nextTime is the only input that differs between the two
// answers main builds.
QString scheduleAnswer(int count, qint64 nextTime)
{
    QJsonArray list;
    for (int i = 1; i <= count; ++i)
        list.append(QJsonObject { { "index", i }, { "uniqueId", QStringLiteral("bench%1").arg(i) },
            { "type", 1 }, { "name", QStringLiteral("schedule %1").arg(i) }, { "params", "sales" },
            { "cronExpress", "0 0 2 * * ?" }, { "runStatus", i % 2 }, { "runNextTime", nextTime },
            { "createdTime", 1700000000 + i }, { "updatedTime", 1700000000 + i } });
    const QJsonObject payload { { "status", 0 }, { "errMsg", "" }, { "data", list } };
    return QString::fromUtf8(QJsonDocument(QJsonObject { { "o", 100 }, { "p", payload } }).toJson());
}

// An op-103 answer for a single schedule; running sets runStatus to 1 or 0, and the answer carries
// no runNextTime.
QString scheduleUpdate(int index, bool running)
{
    const QJsonObject item { { "index", index }, { "uniqueId", QStringLiteral("bench%1").arg(index) },
        { "type", 1 }, { "name", QStringLiteral("schedule %1").arg(index) }, { "params", "sales" },
        { "cronExpress", "0 0 2 * * ?" }, { "runStatus", running ? 1 : 0 },
        { "createdTime", 1700000000 + index }, { "updatedTime", currentSecsSinceEpoch() } };
    const QJsonObject payload { { "status", 0 }, { "errMsg", "" }, { "data", item } };
    return QString::fromUtf8(QJsonDocument(QJsonObject { { "o", 103 }, { "p", payload } }).toJson());
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(home.filePath("root")));
    BenchDesk::startBeforeApplication(home);
    QApplication app(argc, argv);
    BenchDesk::keepOnlyWarnings();
    writeServicePort(unusedPort());
    MainWindow window(nullptr, QStringLiteral("bench-views"));
    window.resize(1100, 700);
    window.show();
    QCoreApplication::processEvents();

    // Log page.
    auto *page = static_cast<WidgetLogs *>(window.logPage());
    LogGridListWidget *list = page->list();
    window.tabWidget()->setCurrentWidget(page);
    // Both views sort descending on column 0, so the same rows arrive in the same order.
    list->sortByColumn(0, Qt::DescendingOrder);
    const BackupLogPage first = logPage(1);
    const BackupLogPage second = logPage(2);
    // The first page is applied and painted once before timing, so no round pays for the list's
    // first fill.
    page->applyLogPage(first);
    paint(list);
    const double listMs = medianMs([&](int r) {
        // Round 0 applies the second page and round 1 the first, and so on, so each round replaces
        // the page on screen.
        page->applyLogPage(r % 2 ? first : second);
        paint(list);
    });

    QTreeView plain;
    // With uniform row heights the tree view need not measure each row.
    plain.setUniformRowHeights(true);
    QStandardItemModel standard(0, 5);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&standard);
    proxy.setSortRole(Qt::UserRole);
    // Dynamic sorting keeps the proxy ordered while rows are appended.
    proxy.setDynamicSortFilter(true);
    plain.setModel(&proxy);
    plain.setSortingEnabled(true);
    plain.sortByColumn(0, Qt::DescendingOrder);
    // Sized like the log list, so both views paint about the same number of visible rows.
    plain.resize(list->size());
    plain.show();
    fillStandardModel(&standard, first);
    paint(&plain);
    const double standardMs = medianMs([&](int r) {
        fillStandardModel(&standard, r % 2 ? first : second);
        paint(&plain);
    });
    std::printf("log page of %d rows, applied and replaced: %.2f ms per page\n", kPageRows, listMs);
    std::printf("QStandardItemModel, same rows, same view:  %.2f ms per page\n", standardMs);
    std::printf("ratio (list / QStandardItemModel): %.2f\n", listMs / standardMs);

    // Schedules.
    auto *schedules = static_cast<GridListWidget *>(window.scheduleList());
    window.tabWidget()->setCurrentWidget(schedules);
    QCoreApplication::processEvents();
    // The two answers differ only in runNextTime, so alternating them changes every row's data
    // each round.
    const QString answerA = scheduleAnswer(kSchedules, 0);
    const QString answerB = scheduleAnswer(kSchedules, 1800000000);
    const double answerMs = medianMs([&](int r) {
        // Emitting the window's text-message signal hands it the answer text directly, with no
        // socket involved.
        emit window.signal_textMessageReceived(r % 2 ? answerA : answerB);
        paint(schedules);
    });
    // The row count is checked only after the rounds; a wrong count goes to standard error and the
    // bench carries on.
    if (schedules->model()->rowCount() != kSchedules)
        std::fprintf(stderr, "schedule list holds %d rows\n", schedules->model()->rowCount());
    const double updateMs = medianMs([&](int r) {
        // Schedule 500's running flag flips with each round's parity, so every update changes what
        // that row shows.
        emit window.signal_textMessageReceived(scheduleUpdate(500, r % 2));
        paint(schedules);
    });
    std::printf("op-100 answer of %d schedules, text to painted rows: %.2f ms\n", kSchedules, answerMs);
    std::printf("one op-103 update, text to painted row: %.3f ms\n", updateMs);
    // With 1000 rows, an update that cost only its own row would come to about 0.001 here.
    std::printf("ratio (update / answer): %.3f\n", updateMs / answerMs);
    return 0;
}
