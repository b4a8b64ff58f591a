// The three tabs of corvane-desk against the real corvane-agent: schedules added, started and
// removed by another client, runs that produce backup records, and a record store of 100,000
// log lines written by the store itself before the service starts. Everything is done the way
// a user does it: clicks on rows, headers, buttons and menu entries, typed text, and a timer
// that answers the delete question.

#include "agentfixture.h"
#include "daemonclient.h"
#include "framecode.h"
#include "gridlistwidget.h"
#include "guitestground.h"
#include "listviewsupport.h"
#include "loggridlistwidget.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "recordingproxy.h"
#include "schedulerecord.h"
#include "serviceport.h"
#include "screenshots.h"
#include "storedschedules.h"
#include "timetext.h"
#include "viewgridlistwidget.h"
#include "viewsfixture.h"
#include "widgetlogs.h"
#include "widgetrecords.h"

#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/types.h>


namespace {

constexpr int kWaitMs = 30000;
// The width the widest shown cell of column needs (public in QAbstractItemView only).
int cellsWidth(QTreeView *view, int column)
{
    return static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column);
}

constexpr int kStoredLines = 100000;
// Every 97th stored line mentions a timeout; 1 in 5 of all lines is an ERROR.
constexpr int kTimeoutEvery = 97;
// Every 701st line (from line 350 on) that is no timeout line says "it's 100%", at every level.
constexpr int kQuoteEvery = 701;

QJsonObject newSchedule(const QString &name)
{
    return { { "type", 1 }, { "name", name }, { "params", "sales" }, { "cronExpress", "0 0 3 * * ?" },
        { "runStatus", 0 }, { "compress", 0 }, { "hashType", "md5" }, { "remark", "from the test" } };
}

// The lines are spread over the last 30 days, newest last, and go in through the store's
// statement runner as one statement: 100,000 single-line writes would each open a connection
// and commit, minutes on a loaded machine.
void writeStoredLines(const QString &databasePath)
{
    ScheduleRecord *store = ScheduleRecord::instance();
    store->setDatabasePath(databasePath);
    QString error;
    const bool written = store->execSql(QStringLiteral(
        "insert into my_backup_log (\"level\", \"timestamp\", \"text\", \"error\") "
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < ? - 1) "
        "select (i % 5 + 1) * 10, ? - (? - i) * 2592000 / ?, "
        "case when i % ? = 0 then 'line ' || i || ' timeout while waiting' "
        "when i % ? = 350 then 'line ' || i || ' it''s 100% copied' "
        "else 'line ' || i || ' done' end, '' from n"),
        { kStoredLines, currentSecsSinceEpoch(), kStoredLines, kStoredLines, kTimeoutEvery, kQuoteEvery },
        error);
    QVERIFY2(written, qPrintable(error));
    qint64 count = 0;
    QVERIFY(store->selectCount(QStringLiteral("select count(*) as rows from my_backup_log"), {}, count));
    QCOMPARE(count, qint64(kStoredLines));
}

void rightClick(QTreeView *view, const QPoint &at)
{
    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
}

QMenu *openMenu(QWidget *owner)
{
    QMenu *menu = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        menu = owner->findChild<QMenu *>();
        return menu && menu->isVisible();
    }, 5000);
    return shown ? menu : nullptr;
}

void clickMenuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu entry %1").arg(text)));
}

QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

int rowOfText(QTreeView *view, int column, const QString &text)
{
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->model()->index(row, column).data().toString() == text)
            return row;
    }
    return -1;
}

QPoint cellCenter(QTreeView *view, int row, int column)
{
    return view->visualRect(view->model()->index(row, column)).center();
}

void clickHeader(QTreeView *view, int column)
{
    QHeaderView *header = view->header();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
}

} // namespace

class DeskListsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void schedulesFollowAnotherClient();
    void wideWindowShowsALongRemarkWhole();
    void mixedSelectionStartsAndStopsEachId();
    void doubleClickTogglesTheState();
    void deletingThreeAsksAndNoKeepsThem();
    void aRunShowsUpInTheRecordTab();
    void aRunStillUploadingShowsInProgress();
    void logPageQueriesTheBigStore();
    void everyFilterShapeIsAccepted_data();
    void everyFilterShapeIsAccepted();
    void deletingLogRowsRemovesExactlyThose();
    void aPageThatNoLongerExistsShowsTheLastPage();
    void anOlderPageAnswerIsNeverShown();
    // Stops the service and starts it again.
    void scheduleActionsWhileTheServiceIsDownSaySo();
    // Last: it replaces the service's schedules.
    void aThousandSchedulesStartAndStopAtOnce();

private:
    GridListWidget *schedules() { return static_cast<GridListWidget *>(window->scheduleList()); }
    WidgetLogs *logPage() { return static_cast<WidgetLogs *>(window->logPage()); }
    WidgetRecords *recordPage() { return static_cast<WidgetRecords *>(window->recordPage()); }
    template<class T> T *logControl(const char *name) { return logPage()->findChild<T *>(QLatin1String(name)); }
    void showTab(int index);
    // Clicks "查询" and waits until every request sent so far has its answer on the page.
    bool queryLogs();
    int waitForBroadcast(OperateCode code, int mark);
    // A request of the other client and its answer (frames that came before are skipped).
    QString uniqueIdOf(const QString &name);

    std::unique_ptr<AgentFixture> agent;
    std::unique_ptr<MainWindow> window;
    DaemonClient other;
    QStringList names;
    int logAnswers = 0;
    int logPosts = 0;
};

void DeskListsTest::initTestCase()
{
    qRegisterMetaType<QVector<QString>>();
    qRegisterMetaType<CPageParam>();
    ViewsFixture::initClient();
    agent = std::make_unique<AgentFixture>();
    const QString programDir = agent->rootPath() + QStringLiteral("/opt/corvane");
    QVERIFY(QDir().mkpath(programDir));
    QElapsedTimer filling;
    filling.start();
    writeStoredLines(programDir + QStringLiteral("/storage_db1.sqlite3"));
    qInfo("100,000 log lines stored in %lld ms", filling.elapsed());
    QString error;
    QVERIFY2(agent->start(&error), qPrintable(error));
    QVERIFY2(agent->storeSettings(&error), qPrintable(error));
    QVERIFY(other.open(quint16(agent->port()), 10000));

    window.reset(ViewsFixture::newWindow(agent->port()));
    window->resize(1100, 560);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    // Every answer counts, also one the page does not show because a newer request is out.
    connect(window.get(), &MainWindow::signal_textMessageReceived, this, [this](const QString &text) {
        if (frameCode(parseObject(text)) == OperateCode::LogPage)
            ++logAnswers;
    });
    connect(window.get(), &MainWindow::signal_actionPostFetchBackupLog, this, [this] { ++logPosts; });
}

void DeskListsTest::cleanupTestCase()
{
    window.reset();
    other.close();
    agent.reset();
}

void DeskListsTest::showTab(int index)
{
    window->tabWidget()->setCurrentIndex(index);
    QTest::qWait(0);
}

bool DeskListsTest::queryLogs()
{
    // The service answers page requests on threads of their own, so two requests in flight
    // may answer in either order: a level or page-size change has sent one already, which is
    // answered before the query goes.
    if (!QTest::qWaitFor([&] { return logAnswers >= logPosts; }, kWaitMs))
        return false;
    QTest::mouseClick(logControl<QPushButton>("btnQuery"), Qt::LeftButton);
    return QTest::qWaitFor([&] { return logAnswers >= logPosts; }, kWaitMs);
}

int DeskListsTest::waitForBroadcast(OperateCode code, int mark)
{
    // The service handles requests in the order they arrive and tells every client before it
    // answers the next request, so the frames before the answer to this list request hold
    // every broadcast of what the window asked for earlier.
    const int sent = other.texts.size();
    other.send(OperateCode::ScheduleList, QJsonObject());
    int answerAt = -1;
    if (!QTest::qWaitFor([&] {
            for (int i = sent; i < other.texts.size(); ++i) {
                const QJsonObject frame = parseObject(other.texts.at(i));
                if (frameCode(frame) == OperateCode::ScheduleList
                    && frame.value(QLatin1String("p")).toObject().value(QLatin1String("data")).isArray()) {
                    answerAt = i;
                    return true;
                }
            }
            return false;
        }, kWaitMs))
        return -1;
    int count = 0;
    for (int i = mark; i < answerAt; ++i) {
        if (frameCode(other.texts.at(i)) == code)
            ++count;
    }
    return count;
}

QString DeskListsTest::uniqueIdOf(const QString &name)
{
    for (int row = 0; row < schedules()->listModel()->rowCount(); ++row) {
        const ScheduleItem *item = schedules()->listModel()->itemAtRow(row);
        if (item->name() == name)
            return item->uniqueId();
    }
    return QString();
}

void DeskListsTest::schedulesFollowAnotherClient()
{
    showTab(0);
    names = QStringList { "nightly sales", "weekly sales", "monthly sales", "yearly sales" };
    for (const QString &name : names) {
        const QJsonObject answer = other.ask(OperateCode::ScheduleAdd, newSchedule(name));
        QCOMPARE(answer.value("p").toObject().value("status").toInt(-1), 0);
    }
    GridListWidget *list = schedules();
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 4, kWaitMs);
    for (const QString &name : names)
        QVERIFY(rowOfText(list, 3, name) >= 0);

    // Another client starts one: the broadcast redraws its row.
    other.ask(OperateCode::ScheduleStart, QJsonObject { { "uniqueId", uniqueIdOf("weekly sales") } });
    QTRY_COMPARE_WITH_TIMEOUT(
        list->model()->index(rowOfText(list, 3, "weekly sales"), 6).data().toString(), QStringLiteral("运行"), kWaitMs);
    QVERIFY(!list->model()->index(rowOfText(list, 3, "weekly sales"), 9).data().toString().isEmpty());
    // The next run came by that update, after "下次执行" was fitted to empty cells: the column
    // widens to show it.
    QTRY_VERIFY2(list->columnWidth(9) >= cellsWidth(list, 9),
        qPrintable(QStringLiteral("%1 of %2").arg(list->columnWidth(9)).arg(cellsWidth(list, 9))));
    saveScreenshot(window.get(), QStringLiteral("schedule-next-run"));

    // ... and removes one: the row goes, without a restart.
    const QString add = QStringLiteral("short-lived");
    other.ask(OperateCode::ScheduleAdd, newSchedule(add));
    QTRY_VERIFY_WITH_TIMEOUT(rowOfText(list, 3, add) >= 0, kWaitMs);
    other.ask(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", uniqueIdOf(add) } });
    QTRY_COMPARE_WITH_TIMEOUT(rowOfText(list, 3, add), -1, kWaitMs);
    QCOMPARE(list->model()->rowCount(), 4);
    QTRY_VERIFY(schedules()->header()->stretchLastSection());
    QTest::qWait(0);
    saveScreenshot(window.get(), QStringLiteral("schedule-tab"));
}

// Room beyond the fitted widths goes to the texts that are cut: a long remark shows whole in a
// wide window and gives the room back when the window narrows.
void DeskListsTest::wideWindowShowsALongRemarkWhole()
{
    GridListWidget *list = schedules();
    const QString name = QStringLiteral("long remark");
    QJsonObject added = newSchedule(name);
    added.insert("remark", QStringLiteral("每晚备份 sales, 保留三十天, 上传到 ftp://127.0.0.1/backups/nightly/ 后校验").repeated(2));
    QCOMPARE(other.ask(OperateCode::ScheduleAdd, added).value("p").toObject().value("status").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rowOfText(list, 3, name) >= 0, kWaitMs);
    QTRY_VERIFY(cellsWidth(list, 7) > ListViewSupport::kMaxFittedWidth);
    const QSize before = window->size();
    window->resize(1600, before.height());
    QTRY_VERIFY2(list->columnWidth(7) >= cellsWidth(list, 7),
        qPrintable(QStringLiteral("%1 of %2").arg(list->columnWidth(7)).arg(cellsWidth(list, 7))));
    saveScreenshot(window.get(), QStringLiteral("schedule-wide"));
    window->resize(before);
    QTRY_VERIFY(list->columnWidth(7) < cellsWidth(list, 7));
    QVERIFY(list->columnWidth(7) >= ListViewSupport::kMaxFittedWidth);

    other.ask(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", uniqueIdOf(name) } });
    QTRY_COMPARE_WITH_TIMEOUT(rowOfText(list, 3, name), -1, kWaitMs);
}

void DeskListsTest::mixedSelectionStartsAndStopsEachId()
{
    GridListWidget *list = schedules();
    list->sortByColumn(3, Qt::AscendingOrder);
    // "monthly" and "nightly" are stopped, "weekly" runs.
    const int monthly = rowOfText(list, 3, "monthly sales");
    const int nightly = rowOfText(list, 3, "nightly sales");
    const int weekly = rowOfText(list, 3, "weekly sales");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(list, monthly, 3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cellCenter(list, nightly, 3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cellCenter(list, weekly, 3));
    QCOMPARE(list->selectedCount(), 3);

    rightClick(list, cellCenter(list, weekly, 3));
    QMenu *menu = openMenu(list);
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu), QStringList({ "开始", "停止", "手动执行", "|", "编辑", "刷新", "|", "删除" }));
    saveScreenshot(menu, QStringLiteral("schedule-menu"));
    saveScreen(QStringLiteral("schedule-menu-screen"));
    int mark = other.texts.size();
    clickMenuEntry(menu, QStringLiteral("开始"));
    // One start per stopped id reaches the service, which tells every client.
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->index(rowOfText(list, 3, "nightly sales"), 6).data().toString(),
        QStringLiteral("运行"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->index(rowOfText(list, 3, "monthly sales"), 6).data().toString(),
        QStringLiteral("运行"), kWaitMs);
    QCOMPARE(waitForBroadcast(OperateCode::ScheduleStart, mark), 2);

    rightClick(list, cellCenter(list, rowOfText(list, 3, "weekly sales"), 3));
    menu = openMenu(list);
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu).first(), QStringLiteral("停止"));
    mark = other.texts.size();
    clickMenuEntry(menu, QStringLiteral("停止"));
    for (const char *name : { "monthly sales", "nightly sales", "weekly sales" })
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->index(rowOfText(list, 3, name), 6).data().toString(),
            QStringLiteral("停止"), kWaitMs);
    QCOMPARE(waitForBroadcast(OperateCode::ScheduleStop, mark), 3);
}

void DeskListsTest::doubleClickTogglesTheState()
{
    GridListWidget *list = schedules();
    const auto state = [list] {
        return list->model()->index(rowOfText(list, 3, "yearly sales"), 6).data().toString();
    };
    QCOMPARE(state(), QStringLiteral("停止"));
    QPoint at = cellCenter(list, rowOfText(list, 3, "yearly sales"), 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("运行"), kWaitMs);
    at = cellCenter(list, rowOfText(list, 3, "yearly sales"), 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("停止"), kWaitMs);
}

void DeskListsTest::deletingThreeAsksAndNoKeepsThem()
{
    GridListWidget *list = schedules();
    list->selectAll();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(list, 0, 3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCenter(list, 2, 3));
    QCOMPARE(list->selectedCount(), 3);
    rightClick(list, cellCenter(list, 1, 3));
    QMenu *menu = openMenu(list);
    QVERIFY(menu);
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::No, QStringLiteral("delete-question"));
    const int mark = other.texts.size();
    clickMenuEntry(menu, QStringLiteral("删除"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.value(0), QStringLiteral("确定要删除所选中的 3 条任务吗？"), kWaitMs);
    QCOMPARE(waitForBroadcast(OperateCode::ScheduleRemove, mark), 0);
    QCOMPARE(list->model()->rowCount(), 4);
}

void DeskListsTest::aRunShowsUpInTheRecordTab()
{
    GridListWidget *list = schedules();
    const int row = rowOfText(list, 3, "nightly sales");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(list, row, 3));
    rightClick(list, cellCenter(list, row, 3));
    QMenu *menu = openMenu(list);
    QVERIFY(menu);
    clickMenuEntry(menu, QStringLiteral("手动执行"));

    showTab(1);
    WidgetRecords *page = recordPage();
    ViewGridListWidget *records = page->list();
    auto *query = page->findChild<QPushButton *>(QStringLiteral("btnQuery"));
    // The run writes its record at once and its upload a little later.
    QVERIFY(QTest::qWaitFor([&] {
        QTest::mouseClick(query, Qt::LeftButton);
        QTest::qWait(300);
        const int found = rowOfText(records, 2, "nightly sales");
        return found >= 0 && records->model()->index(found, 21).data().toString() == QStringLiteral("成功");
    }, 120000));
    const int found = rowOfText(records, 2, "nightly sales");
    QCOMPARE(records->model()->index(found, 8).data().toString(), QStringLiteral("sales"));
    QCOMPARE(records->model()->index(found, 3).data().toString(), QStringLiteral("手动"));
    const QString url = records->model()->index(found, 20).data().toString();
    QVERIFY2(url.startsWith(QLatin1String("ftp://")), qPrintable(url));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("labelPage"))->text(), QStringLiteral("1/1"));

    // The keyword narrows by the schedule's name.
    auto *keyword = page->findChild<QLineEdit *>(QStringLiteral("lineEditKeyword"));
    QTest::keyClicks(keyword, QStringLiteral("nosuchname"));
    QTest::mouseClick(query, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(records->model()->rowCount(), 0, kWaitMs);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("labelPage"))->text(), QStringLiteral("-"));
    // Enter in the keyword queries as "查询" does.
    keyword->clear();
    QTest::keyClicks(keyword, QStringLiteral("nightly"));
    QTest::keyClick(keyword, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(records->model()->rowCount() > 0, kWaitMs);

    // "复制地址" puts the upload address on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const int again = rowOfText(records, 2, "nightly sales");
    QTest::mouseClick(records->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(records, again, 2));
    rightClick(records, cellCenter(records, again, 2));
    menu = openMenu(records);
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu), QStringList({ "复制地址", "删除" }));
    saveScreenshot(menu, QStringLiteral("record-menu"));
    saveScreenshot(window.get(), QStringLiteral("record-tab"));
    clickMenuEntry(menu, QStringLiteral("复制地址"));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), url, kWaitMs);
}

void DeskListsTest::aRunStillUploadingShowsInProgress()
{
    const QString name = QStringLiteral("still uploading");
    QCOMPARE(other.ask(OperateCode::ScheduleAdd, newSchedule(name), kWaitMs).value("p").toObject().value("status").toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!uniqueIdOf(name).isEmpty(), kWaitMs);
    // The upload server holds its connections unanswered: the run's row waits at its upload.
    const qint64 ftpPid = agent->ftpServer().pid();
    QVERIFY(ftpPid > 0);
    QVERIFY(::kill(pid_t(ftpPid), SIGSTOP) == 0);
    struct Resume {
        qint64 pid;
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume { ftpPid };
    QCOMPARE(other.ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", uniqueIdOf(name) } }, kWaitMs)
                 .value("p").toObject().value("status").toInt(), 0);

    showTab(1);
    ViewGridListWidget *records = recordPage()->list();
    auto *query = recordPage()->findChild<QPushButton *>(QStringLiteral("btnQuery"));
    recordPage()->findChild<QLineEdit *>(QStringLiteral("lineEditKeyword"))->clear();
    auto rowOfRun = [&] {
        QTest::mouseClick(query, Qt::LeftButton);
        QTest::qWait(300);
        return rowOfText(records, 2, name);
    };
    // The run's row is written once its backup is done, and waits there for its upload.
    QVERIFY(QTest::qWaitFor([&] { return rowOfRun() >= 0; }, kWaitMs));
    int row = rowOfText(records, 2, name);
    QCOMPARE(records->model()->index(row, 18).data().toString(), QStringLiteral("备份成功-等待后续"));
    QCOMPARE(records->model()->index(row, 22).data().toString(), QStringLiteral("备份成功，等待上传，"));
    QCOMPARE(records->model()->index(row, 21).data().toString(), QStringLiteral("进行中"));
    QCOMPARE(records->model()->index(row, 24).data().toString(), QString());
    QVERIFY(!records->model()->index(row, 23).data().toString().isEmpty());
    records->scrollTo(records->model()->index(row, 24));
    saveScreenshot(window.get(), QStringLiteral("record-in-progress"));

    // Served again, the upload ends: 成功 with its end time.
    ::kill(pid_t(ftpPid), SIGCONT);
    QVERIFY(QTest::qWaitFor([&] {
        const int found = rowOfRun();
        return found >= 0 && records->model()->index(found, 21).data().toString() == QStringLiteral("成功");
    }, 120000));
    row = rowOfText(records, 2, name);
    QCOMPARE(records->model()->index(row, 18).data().toString(), QStringLiteral("上传成功"));
    QVERIFY(!records->model()->index(row, 24).data().toString().isEmpty());
    records->scrollTo(records->model()->index(row, 24));
    saveScreenshot(window.get(), QStringLiteral("record-uploaded"));
}

void DeskListsTest::logPageQueriesTheBigStore()
{
    showTab(2);
    LogGridListWidget *list = logPage()->list();
    QSignalSpy posted(window.get(), &MainWindow::signal_actionPostFetchBackupLog);
    QVERIFY(queryLogs());
    // The last 7 of 30 days, the service's own lines of this run included.
    const int total = logControl<QLabel>("labelTotalCount")->text().toInt();
    QVERIFY2(total >= kStoredLines * 7 / 30 - 10 && total <= kStoredLines * 7 / 30 + 500,
        qPrintable(QString::number(total)));
    QCOMPARE(list->model()->rowCount(), 20);
    const int pages = (total + 19) / 20;
    QCOMPARE(logControl<QLabel>("labelPage")->text(), QStringLiteral("1/%1").arg(pages));
    // The columns fit the rows once the event loop has run; the date is never cut.
    QTRY_VERIFY(list->header()->stretchLastSection());
    QVERIFY(list->columnWidth(2) >= list->fontMetrics().horizontalAdvance(list->model()->index(0, 2).data().toString()));
    saveScreenshot(window.get(), QStringLiteral("log-tab"));

    // Each page size gives that many rows.
    auto *sizes = logControl<QComboBox>("comboPageSize");
    for (int i = sizes->count() - 1; i >= 0; --i) {
        const int before = logAnswers;
        sizes->setCurrentIndex(i);
        QVERIFY(QTest::qWaitFor([&] { return logAnswers > before; }, kWaitMs));
        QCOMPARE(list->model()->rowCount(), sizes->itemData(i).toInt());
    }

    // "<" on the first page and ">" on the last send nothing; "go" with 0 or past the end
    // puts back "1" and sends nothing.
    posted.clear();
    QTest::mouseClick(logControl<QPushButton>("btnPrePage"), Qt::LeftButton);
    auto *edit = logControl<QLineEdit>("editPage");
    auto *go = logControl<QPushButton>("btnGo");
    for (const QString &typed : { QStringLiteral("0"), QString::number(pages + 1) }) {
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(edit->text(), QStringLiteral("1"));
    }
    QCOMPARE(posted.count(), 0);
    edit->clear();
    QTest::keyClicks(edit, QString::number(pages));
    int before = logAnswers;
    QTest::mouseClick(go, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return logAnswers > before; }, kWaitMs));
    QCOMPARE(logControl<QLabel>("labelPage")->text(), QStringLiteral("%1/%1").arg(pages));
    QVERIFY(list->model()->rowCount() >= 1 && list->model()->rowCount() <= 20);
    posted.clear();
    QTest::mouseClick(logControl<QPushButton>("btnNextPage"), Qt::LeftButton);
    QCOMPARE(posted.count(), 0);

    // Sorting by a header click orders the next query: "序号" ascending gives the oldest
    // lines of the week first.
    clickHeader(list, 0);
    if (list->sortOrder() != Qt::AscendingOrder)
        clickHeader(list, 0);
    QCOMPARE(list->sortFieldName(), QStringLiteral("id"));
    QVERIFY(queryLogs());
    QCOMPARE(posted.last().at(0).value<CPageParam>().orderField, QStringLiteral("id"));
    const qlonglong first = list->model()->index(0, 0).data().toLongLong();
    const qlonglong second = list->model()->index(1, 0).data().toLongLong();
    QVERIFY(first < second);
    QVERIFY(first > kStoredLines * 22 / 30 - 10);

    // The level filter: only ERROR lines.
    auto *levels = logControl<QComboBox>("comboBoxLevel");
    before = logAnswers;
    levels->setCurrentIndex(levels->findText(QStringLiteral("ERROR")));
    QVERIFY(QTest::qWaitFor([&] { return logAnswers > before; }, kWaitMs));
    QVERIFY(list->model()->rowCount() > 0);
    for (int row = 0; row < list->model()->rowCount(); ++row)
        QCOMPARE(list->model()->index(row, 1).data().toString(), QStringLiteral("ERROR"));

    // The day filter: one day of 30 holds about a thirtieth of the lines.
    auto *days = logControl<QSpinBox>("spinBoxDay");
    days->setValue(1);
    levels->setCurrentIndex(0);
    QVERIFY(queryLogs());
    const int oneDay = logControl<QLabel>("labelTotalCount")->text().toInt();
    QVERIFY2(oneDay >= kStoredLines / 30 - 10 && oneDay < kStoredLines / 30 + 500, qPrintable(QString::number(oneDay)));
    days->setValue(7);
}

void DeskListsTest::everyFilterShapeIsAccepted_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("keyword");
    for (const char *level : { "ALL", "DEBUG", "INFO", "WARN", "ERROR", "FATAL" }) {
        for (const char *keyword : { "", "timeout", "it's 100%" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, keyword '%2'").arg(level, keyword)))
                << QString::fromLatin1(level) << QString::fromLatin1(keyword);
        }
    }
}

void DeskListsTest::everyFilterShapeIsAccepted()
{
    QFETCH(QString, level);
    QFETCH(QString, keyword);
    auto *levels = logControl<QComboBox>("comboBoxLevel");
    levels->setCurrentIndex(levels->findText(level));
    auto *edit = logControl<QLineEdit>("lineEditKeyword");
    edit->clear();
    QTest::keyClicks(edit, keyword);
    QVERIFY(queryLogs());
    // A refused filter comes back as an empty page: every shape here finds lines, and each
    // line holds the keyword as typed (the quote included) at the chosen level.
    const LogGridListModel *model = logPage()->list()->listModel();
    QVERIFY(model->rowCount() > 0);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!keyword.isEmpty())
            QVERIFY2(model->index(row, 3).data().toString().contains(keyword),
                qPrintable(model->index(row, 3).data().toString()));
        if (level != QLatin1String("ALL"))
            QCOMPARE(model->index(row, 1).data().toString(), level);
    }
}

void DeskListsTest::deletingLogRowsRemovesExactlyThose()
{
    auto *levels = logControl<QComboBox>("comboBoxLevel");
    levels->setCurrentIndex(0);
    logControl<QLineEdit>("lineEditKeyword")->clear();
    QVERIFY(queryLogs());
    LogGridListWidget *list = logPage()->list();
    const int rows = list->model()->rowCount();
    QVERIFY(rows >= 3);
    const int totalBefore = logControl<QLabel>("labelTotalCount")->text().toInt();
    const QString firstId = list->model()->index(0, 0).data().toString();
    const QString thirdId = list->model()->index(2, 0).data().toString();
    const QString secondId = list->model()->index(1, 0).data().toString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(list, 0, 3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cellCenter(list, 2, 3));
    rightClick(list, cellCenter(list, 2, 3));
    QMenu *menu = openMenu(list);
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu), QStringList({ "删除" }));
    saveScreenshot(menu, QStringLiteral("log-menu"));
    clickMenuEntry(menu, QStringLiteral("删除"));
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), rows - 2, kWaitMs);
    QCOMPARE(rowOfText(list, 0, firstId), -1);
    QCOMPARE(rowOfText(list, 0, thirdId), -1);
    QVERIFY(rowOfText(list, 0, secondId) >= 0);
    // The counts wait for the next answer, which no longer has the two lines.
    QCOMPARE(logControl<QLabel>("labelTotalCount")->text().toInt(), totalBefore);
    QVERIFY(queryLogs());
    QVERIFY(logControl<QLabel>("labelTotalCount")->text().toInt() <= totalBefore - 2 + 5);
    QCOMPARE(rowOfText(list, 0, firstId), -1);
}

void DeskListsTest::aPageThatNoLongerExistsShowsTheLastPage()
{
    // Narrow to the timeout lines of the last 7 days: a few pages of 20.
    logControl<QLineEdit>("lineEditKeyword")->clear();
    QTest::keyClicks(logControl<QLineEdit>("lineEditKeyword"), QStringLiteral("timeout"));
    auto *sizes = logControl<QComboBox>("comboPageSize");
    sizes->setCurrentIndex(0);
    QVERIFY(queryLogs());
    const int total = logControl<QLabel>("labelTotalCount")->text().toInt();
    const int pages = (total + 19) / 20;
    QVERIFY2(pages >= 3, qPrintable(QString::number(total)));
    auto *edit = logControl<QLineEdit>("editPage");
    edit->clear();
    QTest::keyClicks(edit, QString::number(pages));
    int before = logAnswers;
    // Enter in "前往" goes there as "go" does.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return logAnswers > before; }, kWaitMs));

    // Another client deletes the lines of the last page, so that page is gone; its answer
    // goes to that client only.
    LogGridListWidget *list = logPage()->list();
    QJsonArray ids;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        ids.append(list->model()->index(row, 0).data().toLongLong());
    QVERIFY(ids.size() >= 1);
    const QJsonObject answer = other.ask(OperateCode::LogDelete, QJsonObject { { "id", ids } });
    QCOMPARE(answer.value("p").toObject().value("status").toInt(-1), 0);
    QCOMPARE(answer.value("p").toObject().value("data").toArray().size(), ids.size());

    // Asking for the same page again: the service answers with its last page.
    before = logAnswers;
    QTest::mouseClick(logControl<QPushButton>("btnGo"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return logAnswers > before; }, kWaitMs));
    const int newTotal = logControl<QLabel>("labelTotalCount")->text().toInt();
    const int newPages = (newTotal + 19) / 20;
    QCOMPARE(newPages, pages - 1);
    QCOMPARE(logControl<QLabel>("labelPage")->text(), QStringLiteral("%1/%1").arg(newPages));
    QCOMPARE(list->model()->rowCount(), newTotal - (newPages - 1) * 20);
    // ">" stays put, "<" moves to the page before the shown one.
    QSignalSpy posted(window.get(), &MainWindow::signal_actionPostFetchBackupLog);
    QTest::mouseClick(logControl<QPushButton>("btnNextPage"), Qt::LeftButton);
    QCOMPARE(posted.count(), 0);
    QTest::mouseClick(logControl<QPushButton>("btnPrePage"), Qt::LeftButton);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.at(0).at(0).value<CPageParam>().pageNo, newPages - 1);
}

void DeskListsTest::anOlderPageAnswerIsNeverShown()
{
    // A second window whose log answers come late unless they are the ERROR level's: the
    // user steps the level down from ALL to ERROR, and the three older answers arrive last.
    RecordingProxy proxy(agent->port());
    proxy.delayFromService = [](const QString &text) {
        const QJsonObject frame = parseObject(text);
        if (frameCode(frame) != OperateCode::LogPage)
            return 0;
        const QString filter = frame.value(QLatin1String("p")).toObject().value(QLatin1String("data")).toObject()
                                   .value(QLatin1String("filter")).toString();
        return filter.contains(QLatin1String("level = 40")) ? 0 : 1500;
    };
    QVERIFY(proxy.listen());
    std::unique_ptr<MainWindow> second(ViewsFixture::newWindow(proxy.listenPort()));
    writeServicePort(agent->port());
    second->resize(1100, 560);
    second->show();
    QVERIFY(QTest::qWaitForWindowExposed(second.get()));
    QTRY_COMPARE_WITH_TIMEOUT(second->statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
    second->tabWidget()->setCurrentIndex(2);
    auto *page = static_cast<WidgetLogs *>(second->logPage());
    int answers = 0;
    connect(second.get(), &MainWindow::signal_textMessageReceived, this, [&answers](const QString &text) {
        if (frameCode(parseObject(text)) == OperateCode::LogPage)
            ++answers;
    });

    auto *levels = page->findChild<QComboBox *>(QStringLiteral("comboBoxLevel"));
    levels->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(levels, Qt::Key_Down);
    QCOMPARE(levels->currentText(), QStringLiteral("ERROR"));
    QTRY_COMPARE_WITH_TIMEOUT(answers, 4, kWaitMs);
    // The ERROR answer came first; the late ones changed nothing.
    QVERIFY(proxy.responses.size() >= 4);
    const QAbstractItemModel *model = page->list()->model();
    QVERIFY(model->rowCount() > 0);
    for (int row = 0; row < model->rowCount(); ++row)
        QCOMPARE(model->index(row, 1).data().toString(), QStringLiteral("ERROR"));
    // The counts are the ERROR request's too: the same request from the other client.
    QJsonObject latest;
    for (const QString &text : proxy.requests) {
        const QJsonObject request = parseObject(text);
        if (frameCode(request) == OperateCode::LogPage)
            latest = request.value(QLatin1String("r")).toObject();
    }
    QVERIFY(latest.value(QLatin1String("filter")).toString().contains(QLatin1String("level = 40")));
    const qint64 records = qint64(other.ask(OperateCode::LogPage, latest).value(QLatin1String("p")).toObject().value(QLatin1String("data"))
                                      .toObject().value(QLatin1String("records")).toDouble());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("labelTotalCount"))->text(), QString::number(records));
    saveScreenshot(second.get(), QStringLiteral("log-newest-answer"));
}

// Ctrl+A over 1,002 schedules and "开始", then "停止": every row shows the new state, the
// service still answers another client meanwhile, and the states are in the settings file
// (a restarted service lists them so).
void DeskListsTest::aThousandSchedulesStartAndStopAtOnce()
{
    constexpr int kMany = 1002;
    QVERIFY(agent->stopService());
    QString error;
    QVERIFY2(writeStoredSchedules(agent->rootPath() + QStringLiteral("/opt/corvane"), kMany,
                 QStringLiteral("many"), &error),
        qPrintable(error));
    QVERIFY2(agent->startService(&error), qPrintable(error));
    showTab(0);
    GridListWidget *list = schedules();
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), kMany, kWaitMs);
    const auto rowsReading = [list](const QString &state) {
        int count = 0;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            count += list->model()->index(row, 6).data().toString() == state;
        return count;
    };
    QCOMPARE(rowsReading(QStringLiteral("停止")), kMany);
    const auto storedRunning = [this](int &count) {
        DaemonClient probe;
        QVERIFY(probe.open(quint16(agent->port()), kWaitMs));
        const QJsonArray stored
            = probe.ask(OperateCode::ScheduleList).value("p").toObject().value("data").toArray();
        QCOMPARE(stored.size(), kMany);
        count = 0;
        for (const QJsonValue &schedule : stored)
            count += schedule.toObject().value("runStatus").toInt();
    };

    for (const QString &action : { QStringLiteral("开始"), QStringLiteral("停止") }) {
        const bool start = action == QStringLiteral("开始");
        const QString state = start ? QStringLiteral("运行") : QStringLiteral("停止");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(list, 0, 3));
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectedCount(), kMany);
        rightClick(list, cellCenter(list, 3, 3));
        QMenu *menu = openMenu(list);
        QVERIFY(menu);
        clickMenuEntry(menu, action);
        // Another client connects and lists while the answers come in.
        int running = -1;
        storedRunning(running);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(rowsReading(state), kMany, kWaitMs);
        saveScreenshot(window.get(), start ? QStringLiteral("many-started") : QStringLiteral("many-stopped"));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("正常"));

        // What the desk shows is what the service keeps across a restart.
        QVERIFY(agent->stopService());
        QVERIFY2(agent->startService(&error), qPrintable(error));
        storedRunning(running);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(running, start ? kMany : 0);
        QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("正常"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rowsReading(state), kMany, kWaitMs);
    }
}

void DeskListsTest::scheduleActionsWhileTheServiceIsDownSaySo()
{
    showTab(0);
    GridListWidget *list = schedules();
    QVERIFY(agent->stopService());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel()->text(), QStringLiteral("异常"), kWaitMs);
    const int row = rowOfText(list, 3, "nightly sales");
    QVERIFY(row >= 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cellCenter(list, row, 3));
    const QString notConnected = QStringLiteral("后台服务未连接,请稍后重试!");
    // The toolbar's 开始, the menu's 手动执行 and 删除 (after its question): one box each.
    int shot = 0;
    const auto saysNotConnected = [&](const std::function<void()> &act) {
        ModalAnswerer answerer;
        answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("action-not-connected-%1").arg(++shot));
        act();
        if (!QTest::qWaitFor([&] { return answerer.pending() == 0; }, kWaitMs))
            return QStringLiteral("no box");
        QTest::qWait(200);
        return answerer.titles.join('|') + QLatin1Char(':') + answerer.texts.join('|');
    };
    const QString expected = QStringLiteral("操作失败!:") + notConnected;
    QCOMPARE(saysNotConnected([&] { window->findChild<QAction *>(QStringLiteral("actionStart"))->trigger(); }), expected);
    QCOMPARE(saysNotConnected([&] {
        rightClick(list, cellCenter(list, row, 3));
        QMenu *menu = openMenu(list);
        QVERIFY(menu);
        clickMenuEntry(menu, QStringLiteral("手动执行"));
    }), expected);
    {
        ModalAnswerer answerer;
        answerer.pressOnNextBox(QMessageBox::Yes);
        answerer.pressOnNextBox(QMessageBox::Ok, QStringLiteral("delete-not-connected"));
        rightClick(list, cellCenter(list, row, 3));
        QMenu *menu = openMenu(list);
        QVERIFY(menu);
        clickMenuEntry(menu, QStringLiteral("删除"));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.pending(), 0, kWaitMs);
        QCOMPARE(answerer.texts.value(1), notConnected);
    }
    // Nothing was lost: the row is there.
    QVERIFY(rowOfText(list, 3, "nightly sales") >= 0);
    QString error;
    QVERIFY2(agent->startService(&error), qPrintable(error));
}

CORVANE_GUI_TEST_MAIN(DeskListsTest)
#include "tst_desklists.moc"
