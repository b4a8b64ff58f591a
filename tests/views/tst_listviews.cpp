// The three lists and the two pages on their own: a MainWindow with the real views, kept away
// from any service (its port has no listener), fed through the window's own reply dispatch and
// signals, and driven as a user would.

#include "agentfixture.h"
#include "backuplog.h"
#include "backuprecordview.h"
#include "framecode.h"
#include "gridlistwidget.h"
#include "guitestground.h"
#include "logcolumns.h"
#include "loggridlistwidget.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "operatecode.h"
#include "pagefilterpieces.h"
#include "listviewsupport.h"
#include "preferences.h"
#include "schedulecolumns.h"
#include "screenshots.h"
#include "scheduleitem.h"
#include "timetext.h"
#include "viewgridlistwidget.h"
#include "viewsfixture.h"
#include "widgetlogs.h"
#include "widgetrecords.h"

#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QSpinBox>
#include <QtTest>

#include <memory>


namespace {

// The width the widest shown cell of column needs (public in QAbstractItemView only).
int cellsWidth(QTreeView *view, int column)
{
    // Casting to the base class only changes which access applies: the call still reaches the
    // tree's own override, so the result is what the view itself would fit the column to from the
    // rows it measures.
    return static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column);
}

// Draws and measures as the list's own delegate does, and notes the rows it measured.
class MeasureWatch : public QStyledItemDelegate
{
public:
    // Wraps the list's current delegate without owning it; the parent given, the list in both
    // tests, deletes the wrapper with the list.
    MeasureWatch(QAbstractItemDelegate *drawing, QObject *parent)
        : QStyledItemDelegate(parent)
        , drawing(drawing)
    { }
    // Painting goes straight to the wrapped delegate, so cells look as they did before the wrapper
    // was set.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        drawing->paint(painter, option, index);
    }
    // Each measured row is noted before the wrapped delegate answers. The tests clear the set
    // before a change and then count its distinct rows, which bounds how many rows the fitting
    // measured.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        rows.insert(index.row());
        return drawing->sizeHint(option, index);
    }
    // Returning no editor keeps every cell read-only while the wrapper is in place.
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

    QAbstractItemDelegate *drawing;
    // Mutable because sizeHint is const; being a set, a row measured several times counts once.
    mutable QSet<int> rows;
};

// Builds one schedule as the service's list sends it. The uniqueId "id-N-of-schedule" is the key
// the tests later pass to the window's scheduleItem lookup, and runStatus is 1 when running and 0
// otherwise.
QJsonObject scheduleJson(qint64 index, const QString &name, bool running)
{
    return { { "index", index }, { "uniqueId", QStringLiteral("id-%1-of-schedule").arg(index) },
        { "type", 1 }, { "name", name }, { "params", "sales" }, { "cronExpress", "0 0 2 * * ?" },
        { "runStatus", running ? 1 : 0 }, { "createdTime", 1700000000 + index },
        { "updatedTime", 1700000000 + index } };
}

// Wraps the data in a reply with status 0 and an empty errMsg, and lets replyFrameText turn it
// into the text the window's reply dispatch reads. Tests that pass 0 as data get a reply whose
// data is not a page, which the pages treat as a failed answer.
QString frame(OperateCode code, const QJsonValue &data)
{
    const QJsonObject payload { { "status", 0 }, { "errMsg", "" }, { "data", data } };
    return replyFrameText(code, payload);
}

// Fills only the four fields the log list shows or sorts by; the rest keep BackupLog's defaults.
BackupLog logLine(qint64 id, int level, qint64 timestamp, const QString &text)
{
    BackupLog line;
    line.id = id;
    line.level = level;
    line.timestamp = timestamp;
    line.text = text;
    return line;
}

// The pid is set equal to the id and the name to "run N". The upload status and address are the
// two inputs the copy-address rows vary.
BackupRecordView record(qint64 id, qint64 size, int status, const QString &url)
{
    BackupRecordView row;
    row.id = id;
    row.pid = id;
    row.name = QStringLiteral("run %1").arg(id);
    row.dbFileSize = size;
    row.uploadStatus = status;
    row.uploadUrl = url;
    return row;
}

// Reads the view's model, not its source, so the texts come out in the order shown after any sort.
// Only the display role is read.
template<class View> QStringList columnTexts(View *view, int column)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

// Row numbers are those of the view's model, so they follow the current sort; callers sort by
// column 0 first when they need row n to be a known item. Selecting one index with the Rows flag
// selects the whole row.
void selectRows(QTreeView *view, const QList<int> &rows)
{
    view->clearSelection();
    for (const int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

// Each test slot gets a fresh window from init and loses it in cleanup, so no selection, sort or
// page state carries over from one test to the next.
class ListViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scheduleCells_data();
    void scheduleCells();
    void logAndRecordCells();
    void recordStateFollowsTheStage_data();
    void recordStateFollowsTheStage();
    void sortingUsesRawValuesAndTieBreak_data();
    void sortingUsesRawValuesAndTieBreak();
    void logModelRemovesParksAndReplaces();
    void scheduleUpdatesOfMostRowsAreOneChange();
    void rowHeightIsFixedByTheFirstRequest();

    void headerDefaultsAndColumnMenu();
    void shiftWheelScrollsSideways();
    void scheduleMenuOffersStartAndStopForAMixedSelection();
    void doubleClickTogglesOnlyASingleRow();
    void deleteAsksWithTheCount();
    void logAndRecordDeletesSendTheSelectedIds();
    void copyAddress_data();
    void copyAddress();

    void filterPieces_data();
    void filterPieces();
    void pagerSendsOnlyWithinThePages();
    void enterQueriesAndGoesToThePage_data();
    void enterQueriesAndGoesToThePage();
    void pagePastTheEndShowsTheLastPage();
    void sortOrderReachesTheNextQuery();
    void onlyTheLatestRequestsAnswerIsShown();
    void columnsFollowValuesThatUpdatesBring();
    void anUpdateRefitsOnlyTheCellsItChanged();
    void columnsStartReadable();
    void aPageIsFittedFromTheRowsItShows();
    void onlyADragOnASectionEdgeEndsTheFitting();

private:
    // The three getters cast the window's views and pages to their concrete types, so tests can
    // reach members such as listModel, applyLogPage and cursor.
    MainWindow *window() { return m_window.get(); }
    GridListWidget *schedules() { return static_cast<GridListWidget *>(m_window->scheduleList()); }
    WidgetLogs *logPage() { return static_cast<WidgetLogs *>(m_window->logPage()); }
    WidgetRecords *recordPage() { return static_cast<WidgetRecords *>(m_window->recordPage()); }
    void addSchedules(int count, int runningEvery = 0);
    void showLogLines(const QList<BackupLog> &lines, qint64 pageNo = 1, qint64 pages = 1);
    void showRecords(const QList<BackupRecordView> &rows);

    // Owns the window for one test; resetting it in cleanup destroys the window and every view it
    // holds.
    std::unique_ptr<MainWindow> m_window;
    // Taken once in initTestCase and reused by every window, so the window's service port stays
    // the same across tests.
    int m_port = 0;
    // The pages' last requests: an answer names its request, as the service's do.
    CPageParam m_lastLogRequest;
    CPageParam m_lastRecordRequest;
};

// The metatypes let QSignalSpy store the signals' arguments and give them back through value<>();
// without them the spies could not read the id vectors or page requests the tests check.
void ListViewsTest::initTestCase()
{
    qRegisterMetaType<QVector<QString>>();
    qRegisterMetaType<QVector<qlonglong>>();
    qRegisterMetaType<CPageParam>();
    qRegisterMetaType<ScheduleItem *>("ScheduleItem*");
    ViewsFixture::initClient();
    m_port = AgentFixture::freePort();
    // A port of 0 or less would mean no free port was found, and every window built afterwards
    // would depend on it, so the whole run stops here.
    QVERIFY(m_port > 0);
}

// Clearing the three stored header states first makes each window start with default columns and
// with column fitting on, which headerDefaultsAndColumnMenu and the width tests depend on.
void ListViewsTest::init()
{
    Preferences::instance()->setScheduleListHeaderState(QByteArray());
    Preferences::instance()->setLogListHeaderState(QByteArray());
    Preferences::instance()->setViewListHeaderState(QByteArray());
    m_window.reset(ViewsFixture::newWindow(m_port));
    m_lastLogRequest = CPageParam();
    m_lastRecordRequest = CPageParam();
    // Keeping each page's latest request lets showLogLines and showRecords answer it by name; an
    // answer naming an older or unknown request is not shown, as
    // onlyTheLatestRequestsAnswerIsShown checks.
    connect(m_window.get(), &MainWindow::signal_actionPostFetchBackupLog, this,
        [this](const CPageParam &request) { m_lastLogRequest = request; });
    connect(m_window.get(), &MainWindow::signal_actionPostFetchBackupRecordView, this,
        [this](const CPageParam &request) { m_lastRecordRequest = request; });
    // The 900 by 500 size is the room the width tests measure against; columnsStartReadable and
    // onlyADragOnASectionEdgeEndsTheFitting resize from it.
    m_window->resize(900, 500);
    m_window->show();
    // Waiting for exposure lets the views lay out and measure their rows before a test reads
    // widths or clicks on positions.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void ListViewsTest::cleanup()
{
    m_window.reset();
}

void ListViewsTest::addSchedules(int count, int runningEvery)
{
    QJsonArray list;
    // Indexes run from 1 to count. A runningEvery of 0 runs none; with 2, every even index runs,
    // so addSchedules(4, 2) gives 1 and 3 stopped, 2 and 4 running.
    for (int i = 1; i <= count; ++i)
        list.append(scheduleJson(i, QStringLiteral("schedule %1").arg(i), runningEvery && i % runningEvery == 0));
    // The list goes through the window's own reply dispatch as a ScheduleList answer, so it
    // reaches the schedule list as a real reply would.
    emit m_window->signal_textMessageReceived(frame(OperateCode::ScheduleList, list));
}

void ListViewsTest::showLogLines(const QList<BackupLog> &lines, qint64 pageNo, qint64 pages)
{
    BackupLogPage page;
    // Copying the base part makes the page carry the fields of the latest log request, so the page
    // treats it as that request's answer and shows it.
    static_cast<CPageParam &>(page) = m_lastLogRequest;
    page.pageNo = int(pageNo);
    page.pages = pages;
    // The total is the number of lines given, not pages times page size; the total label shows
    // this number.
    page.records = lines.size();
    page.list = lines;
    // Called directly rather than through a frame, so the test chooses the page number and page
    // count freely.
    logPage()->applyLogPage(page);
}

void ListViewsTest::showRecords(const QList<BackupRecordView> &rows)
{
    BackupRecordViewPage page;
    static_cast<CPageParam &>(page) = m_lastRecordRequest;
    // Records are always answered as a single page; tests that need more pages call
    // applyRecordPage themselves.
    page.pages = 1;
    page.records = rows.size();
    page.list = rows;
    recordPage()->applyRecordPage(page);
}

void ListViewsTest::scheduleCells_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    // The sort value is read under Qt::UserRole; the rows that name it check the raw value the
    // list sorts by, not the shown text.
    const int sort = Qt::UserRole;
    QTest::newRow("a uniqueId of 8 characters is shown whole")
        << "uniqueId" << QJsonValue("abcdefgh") << 1 << int(Qt::DisplayRole) << QVariant("abcdefgh");
    QTest::newRow("one of 9 is cut to 8") << "uniqueId" << QJsonValue("abcdefghi") << 1
                                          << int(Qt::DisplayRole) << QVariant("abcdefgh");
    QTest::newRow("its sort value is whole") << "uniqueId" << QJsonValue("abcdefghi") << 1 << sort
                                             << QVariant("abcdefghi");
    QTest::newRow("the code has no tooltip") << "uniqueId" << QJsonValue("abcdefghi") << 1
                                             << int(Qt::ToolTipRole) << QVariant();
    QTest::newRow("no next run shows an empty cell") << "runNextTime" << QJsonValue(0) << 9
                                                     << int(Qt::DisplayRole) << QVariant("");
    QTest::newRow("a running schedule shows 运行") << "runStatus" << QJsonValue(1) << 6
                                                   << int(Qt::DisplayRole) << QVariant("运行");
    QTest::newRow("its state sorts as 1") << "runStatus" << QJsonValue(1) << 6 << sort << QVariant(1);
    QTest::newRow("the run id has no alignment") << "runEntryId" << QJsonValue(7) << 8
                                                 << int(Qt::TextAlignmentRole) << QVariant();
    // 0x82 is Qt::AlignRight | Qt::AlignVCenter, compared as an integer through its string form.
    QTest::newRow("times are right-aligned") << "createdTime" << QJsonValue(1700000000) << 10
                                             << int(Qt::TextAlignmentRole) << QVariant(0x82);
    QTest::newRow("the name has its tooltip") << "name" << QJsonValue("nightly") << 3
                                              << int(Qt::ToolTipRole) << QVariant("nightly");
}

// Each row overrides one key of an otherwise fixed schedule and reads one role of one cell of the
// only row.
void ListViewsTest::scheduleCells()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    QJsonObject json = scheduleJson(1, QStringLiteral("nightly"), false);
    // insert replaces the key scheduleJson already set, so the row differs from the default
    // schedule only in that field.
    json.insert(key, value);
    emit m_window->signal_textMessageReceived(frame(OperateCode::ScheduleList, QJsonArray { json }));
    QCOMPARE(schedules()->model()->rowCount(), 1);
    const QVariant actual = schedules()->model()->index(0, column).data(role);
    // Validity is compared first, so a row expecting no value fails if the cell has one; only when
    // a value is expected are the two compared, as strings, which makes QVariant(1) and a cell
    // holding 1 equal.
    QCOMPARE(actual.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(actual.toString(), expected.toString());
    // The name column carries the state icon.
    QVERIFY(!schedules()->model()->index(0, 3).data(Qt::DecorationRole).value<QIcon>().isNull());
}

void ListViewsTest::logAndRecordCells()
{
    // Level 25 falls between the named levels and shows UNKNOWN, and a timestamp of 0 shows an
    // empty date cell, while level 40 shows ERROR with its formatted time.
    showLogLines({ logLine(1, 25, 0, QStringLiteral("odd level")), logLine(2, 40, 1700000000, "e") });
    QAbstractItemModel *logs = logPage()->list()->model();
    // Sorting by id puts id 1 in row 0 and id 2 in row 1 whatever the model's own order.
    logPage()->list()->sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(logs->index(0, 1).data().toString(), QStringLiteral("UNKNOWN"));
    QCOMPARE(logs->index(0, 2).data().toString(), QString());
    QCOMPARE(logs->index(1, 1).data().toString(), QStringLiteral("ERROR"));
    QCOMPARE(logs->index(1, 2).data().toString(), formatTimestamp(1700000000));
    QCOMPARE(logs->headerData(3, Qt::Horizontal).toString(), QStringLiteral("日志"));

    // The first record leaves the trigger at its default and shows 自动; the second sets it to 0 and
    // shows 手动. Columns 18, 12, 21 and 3 are read in that order for both rows.
    BackupRecordView uploading = record(1, 10, 0, QString());
    uploading.dbStage = 130;
    uploading.dbFileHashType = 0;
    // With uploadStatus 1 this record shows 成功 at stage 70, while recordStateFollowsTheStage shows
    // 失败 for the same stage when uploadStatus is 0.
    BackupRecordView unknown = record(2, 10, 1, QStringLiteral("ftp://h/a"));
    unknown.dbStage = 70;
    unknown.dbFileHashType = 1;
    unknown.trigger = 0;
    showRecords({ uploading, unknown });
    ViewGridListWidget *list = recordPage()->list();
    list->sortByColumn(0, Qt::AscendingOrder);
    QAbstractItemModel *rows = list->model();
    const QStringList first = { rows->index(0, 18).data().toString(), rows->index(0, 12).data().toString(),
        rows->index(0, 21).data().toString(), rows->index(0, 3).data().toString() };
    QCOMPARE(first, QStringList({ "正在上传中", "-", "进行中", "自动" }));
    const QStringList second = { rows->index(1, 18).data().toString(), rows->index(1, 12).data().toString(),
        rows->index(1, 21).data().toString(), rows->index(1, 3).data().toString() };
    QCOMPARE(second, QStringList({ "未知", "md5", "成功", "手动" }));
    QVERIFY(!rows->index(0, 15).data(Qt::ToolTipRole).isValid());
    QVERIFY(!rows->index(0, 15).data(Qt::TextAlignmentRole).isValid());
    // The file-size header is aligned as the schedule times are, right and vertically centred.
    QCOMPARE(rows->headerData(10, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 0x82);
}

void ListViewsTest::recordStateFollowsTheStage_data()
{
    // Each row pairs a stage and an upload status with the state text the record shows, and says
    // whether the record counts as ended.
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("uploadStatus");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("ended");
    QTest::newRow("backing up") << 10 << 0 << "进行中" << false;
    QTest::newRow("backed up, the rest to come") << 30 << 0 << "进行中" << false;
    QTest::newRow("compressing") << 40 << 0 << "进行中" << false;
    QTest::newRow("compressed") << 50 << 0 << "进行中" << false;
    QTest::newRow("compression failed, the backup file goes up") << 60 << 0 << "进行中" << false;
    QTest::newRow("queued for upload") << 100 << 0 << "进行中" << false;
    QTest::newRow("uploading") << 130 << 0 << "进行中" << false;
    QTest::newRow("uploaded") << 140 << 1 << "成功" << true;
    QTest::newRow("backup failed") << 20 << 0 << "失败" << true;
    QTest::newRow("upload could not be queued") << 110 << 0 << "失败" << true;
    QTest::newRow("upload failed") << 150 << 0 << "失败" << true;
    QTest::newRow("a stage this client does not know") << 70 << 0 << "失败" << true;
}

// The state cell's tooltip repeats its text, and column 24 shows the updated time only for an
// ended record; for a running one it stays empty.
void ListViewsTest::recordStateFollowsTheStage()
{
    QFETCH(int, stage);
    QFETCH(int, uploadStatus);
    QFETCH(QString, state);
    QFETCH(bool, ended);
    BackupRecordView row = record(1, 10, uploadStatus, QString());
    row.dbStage = stage;
    // A non-zero updated time makes the empty end cell of the running rows a property of the state
    // rather than of a missing time.
    row.updatedTime = 1700000100;
    showRecords({ row });
    QAbstractItemModel *rows = recordPage()->list()->model();
    QCOMPARE(rows->index(0, 21).data().toString(), state);
    QCOMPARE(rows->index(0, 21).data(Qt::ToolTipRole).toString(), state);
    QCOMPARE(rows->index(0, 24).data().toString(), ended ? formatTimestamp(1700000100) : QString());
}

void ListViewsTest::sortingUsesRawValuesAndTieBreak_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expectedIds");
    // Levels 25, 30, 20 and 50 belong to ids 1, 2, 3 and 4; ascending raw levels 20, 25, 30, 50
    // give ids 3, 1, 2, 4.
    QTest::newRow("level 25 sorts between INFO and WARN") << "log" << 1 << int(Qt::AscendingOrder)
                                                         << QStringList { "3", "1", "2", "4" };
    // Texts b, c, b and A compared without case give A (4), b (1), b (3), c (2); the two b rows
    // keep ascending id order.
    QTest::newRow("texts without case, equal texts by id") << "log" << 3 << int(Qt::AscendingOrder)
                                                           << QStringList { "4", "1", "3", "2" };
    // Descending reverses both keys: c (2), then the two b rows by id descending (3, 1), then A
    // (4).
    QTest::newRow("descending, equal texts by id descending") << "log" << 3 << int(Qt::DescendingOrder)
                                                              << QStringList { "2", "3", "1", "4" };
    // Sizes 10000, 900 and 20000 give 900, 10000, 20000, that is ids 2, 1, 3; as strings 900 would
    // come last.
    QTest::newRow("file sizes compare as numbers") << "record" << 10 << int(Qt::AscendingOrder)
                                                   << QStringList { "2", "1", "3" };
    // With schedules 2 and 4 running, state 0 comes first with ties by index (1, 3), then state 1
    // (2, 4).
    QTest::newRow("stopped before running, equal states by index")
        << "schedule" << 6 << int(Qt::AscendingOrder) << QStringList { "1", "3", "2", "4" };
}

void ListViewsTest::sortingUsesRawValuesAndTieBreak()
{
    QFETCH(QString, list);
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, expectedIds);
    QTreeView *view = nullptr;
    if (list == QLatin1String("log")) {
        showLogLines({ logLine(1, 25, 1700000000, "b"), logLine(2, 30, 1700000000, "c"),
            logLine(3, 20, 1700000000, "b"), logLine(4, 50, 1700000000, "A") });
        view = logPage()->list();
    } else if (list == QLatin1String("record")) {
        showRecords({ record(1, 10000, 0, QString()), record(2, 900, 0, QString()),
            record(3, 20000, 0, QString()) });
        view = recordPage()->list();
    } else {
        addSchedules(4, 2);
        view = schedules();
        // Column 0 of the schedule list, which holds the index read back as the expected ids,
        // starts hidden; it is shown for this case.
        view->setColumnHidden(0, false);
    }
    view->sortByColumn(column, Qt::SortOrder(order));
    QCOMPARE(columnTexts(view, 0), expectedIds);
}

void ListViewsTest::logModelRemovesParksAndReplaces()
{
    // The test drives the model's handlers directly, without the page, to see each row signal they
    // emit.
    LogGridListModel *model = logPage()->list()->listModel();
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    // The three items are made on the heap and handed to the model; the test keeps the pointers to
    // read them after removal.
    auto *a = new BackupLog(logLine(11, 20, 1700000000, "a"));
    auto *b = new BackupLog(logLine(12, 20, 1700000000, "b"));
    auto *c = new BackupLog(logLine(13, 20, 1700000000, "c"));
    model->handleAddItem(a);
    model->handleAddItem(b);
    model->handleAddItem(c);
    QCOMPARE(inserted.count(), 3);

    // Removing the middle item shifts c up to row 1 and parks b.
    model->handleItemToBeRemoved(b);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->rowOf(a), 0);
    QCOMPARE(model->rowOf(c), 1);
    // Parked, not destroyed: its id is cleared and it is still readable.
    QCOMPARE(model->parkedCount(), 1);
    QCOMPARE(b->id, 0);
    QCOMPARE(b->text, QStringLiteral("b"));
    // A second removal of the same item changes nothing: the removed count stays at 1.
    model->handleItemToBeRemoved(b);
    QCOMPARE(removed.count(), 1);

    // Id 99 matches no row and is passed over; ids 13 and 11 each remove their row with a signal
    // of its own, taking the count from 1 to 3. Rows removed by id do not add to the parked count,
    // which stays at 1.
    model->handleItemToBeRemovedByIdList({ 99, 13, 11 });
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(removed.count(), 3);
    QCOMPARE(model->parkedCount(), 1);

    // A page replaces the rows as one reset, and the rows it replaced stay readable until the
    // next change.
    showLogLines({ logLine(1, 20, 1, "x"), logLine(2, 20, 1, "y"), logLine(3, 20, 1, "z") });
    removed.clear();
    inserted.clear();
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // The pointer to id 2 is taken before the replacement so the test can check that the replaced
    // row stays readable.
    const BackupLog *replaced = model->itemById(2);
    showLogLines({ logLine(4, 20, 1, "x"), logLine(5, 20, 1, "y") });
    // The replacement comes as one reset and no row signals, so views redo their layout once per
    // page instead of once per row.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(removed.count() + inserted.count(), 0);
    QCOMPARE(model->rowCount(), 2);
    QVERIFY(model->itemById(4) && model->itemById(5) && !model->itemById(1));
    QCOMPARE(model->rowOf(model->itemById(5)), 1);
    // The parked count is 3, the three rows this page replaced: b, parked earlier, is no longer
    // counted, since 1 plus 3 would give 4.
    QCOMPARE(model->parkedCount(), 3);
    QCOMPARE(replaced->text, QStringLiteral("y"));
    // The replaced item keeps its text but its id is cleared, as b's was, so itemById(2) no longer
    // finds it.
    QCOMPARE(replaced->id, 0);
}

void ListViewsTest::scheduleUpdatesOfMostRowsAreOneChange()
{
    // Ten schedules, none running; every update below uses items the window already holds, found
    // by their uniqueId.
    addSchedules(10);
    GridListModel *model = schedules()->listModel();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QVector<ScheduleItem *> most;
    for (int i = 1; i <= 6; ++i)
        most << window()->scheduleItem(QStringLiteral("id-%1-of-schedule").arg(i));
    // Six of the ten rows change in one call and the model sends a single dataChanged from row 0
    // to row 9, up to column 11, covering the whole table.
    model->handleItemListUpdated(most);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 9);
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), 11);

    changed.clear();
    QVector<ScheduleItem *> few = most.mid(0, 5);
    // Five of the ten rows change and the model sends one dataChanged per item, five in all.
    model->handleItemListUpdated(few);
    QCOMPARE(changed.count(), 5);

    // An op-103 answer changes the held item in place and redraws its row.
    changed.clear();
    QJsonObject update = scheduleJson(3, QStringLiteral("schedule 3"), true);
    emit window()->signal_textMessageReceived(frame(OperateCode::ScheduleUpdate, update));
    // One change signal, and the held item for schedule 3 now reports running, so the answer
    // updated the same object the list shows.
    QCOMPARE(changed.count(), 1);
    QVERIFY(window()->scheduleItem(QStringLiteral("id-3-of-schedule"))->runStatus());
}

void ListViewsTest::rowHeightIsFixedByTheFirstRequest()
{
    addSchedules(2);
    // The cached height is set once the view has asked its delegate for a row's size; the wait
    // lets that first request happen.
    QVERIFY(QTest::qWaitFor([] { return GridListDelegate::cachedRowHeight() > 0; }, 5000));
    const int height = GridListDelegate::cachedRowHeight();
    QStyleOptionViewItem option;
    // A 40-point font would ask for a taller row than the first request did.
    option.font = QFont(option.font.family(), 40);
    const QModelIndex cell = schedules()->model()->index(0, 5);
    // The size answered for the large font may be taller, but the cached height stays what the
    // first request set, and the view keeps uniform row heights.
    QVERIFY(schedules()->listDelegate()->sizeHint(option, cell).height() >= height);
    QCOMPARE(GridListDelegate::cachedRowHeight(), height);
    QVERIFY(schedules()->uniformRowHeights());
    // The list's delegate offers no editor for any cell.
    QVERIFY(!schedules()->listDelegate()->createEditor(schedules(), option, cell));
}

void ListViewsTest::headerDefaultsAndColumnMenu()
{
    GridListWidget *list = schedules();
    QList<int> hidden;
    for (int c = 0; c < 12; ++c) {
        if (list->isColumnHidden(c))
            hidden << c;
    }
    // Without a stored state the schedule list hides columns 0, 1, 2 and 8, the record list hides
    // 1, 5, 9 and 19, and the log list hides none.
    QCOMPARE(hidden, QList<int>({ 0, 1, 2, 8 }));
    hidden.clear();
    for (int c = 0; c < 25; ++c) {
        if (recordPage()->list()->isColumnHidden(c))
            hidden << c;
    }
    QCOMPARE(hidden, QList<int>({ 1, 5, 9, 19 }));
    QCOMPARE(logPage()->list()->header()->hiddenSectionCount(), 0);

    // A stored state with every column hidden brings "名称" back.
    for (int c = 0; c < 12; ++c)
        list->setColumnHidden(c, true);
    // Hiding all twelve and saving stores that state in the preferences, which the next list
    // reads.
    list->saveSettings();
    // A second schedule list built now reads the stored state with every column hidden; it brings
    // back column 3, "名称", and leaves the other eleven hidden.
    GridListWidget again(nullptr, window());
    QCOMPARE(again.header()->hiddenSectionCount(), 11);
    QVERIFY(!again.isColumnHidden(3));

    // The column menu never hides the last visible column, and stores every change.
    again.displayHeaderMenu();
    QMenu *menu = again.findChild<QMenu *>();
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("Column visibility"));
    // The menu has one checkable entry per column, twelve in all, with the entry at 3 being "名称".
    QCOMPARE(menu->actions().size(), 12);
    QCOMPARE(menu->actions().at(3)->text(), QStringLiteral("名称"));
    QVERIFY(menu->actions().at(3)->isChecked());
    // Triggering the only visible column's entry leaves it shown, since hiding it would leave no
    // column.
    menu->actions().at(3)->trigger();
    QVERIFY(!again.isColumnHidden(3));
    menu->actions().at(4)->trigger();
    QVERIFY(!again.isColumnHidden(4));
    // A column shown from the menu gets a usable width rather than a collapsed one.
    QVERIFY(again.columnWidth(4) > 5);
    // With column 4 now visible, column 3 can be hidden.
    menu->actions().at(3)->trigger();
    QVERIFY(again.isColumnHidden(3));
    // Each change from the menu is stored at once: the stored state equals the header's current
    // state.
    QCOMPARE(Preferences::instance()->scheduleListHeaderState(), again.header()->saveState());
    menu->close();

    // The log list's header has no menu.
    emit logPage()->list()->header()->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(!logPage()->list()->findChild<QMenu *>());
}

void ListViewsTest::shiftWheelScrollsSideways()
{
    QList<BackupRecordView> rows;
    // Addresses of 300 characters make column 20 far wider than the list once fitted to its
    // contents.
    for (int i = 1; i <= 5; ++i)
        rows << record(i, 100, 0, QString(300, QLatin1Char('x')));
    showRecords(rows);
    ViewGridListWidget *list = recordPage()->list();
    list->resizeColumnToContents(20);
    // The horizontal range exists only after the layout catches up with the new column width, so
    // the test waits for it.
    QTRY_VERIFY(list->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(list->horizontalScrollBar()->value(), 0);
    const QPoint at = list->viewport()->rect().center();
    // The wheel turns one notch vertically (a delta of -120) with Shift held.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    // The list turns the notch into horizontal movement: the horizontal bar moves right from 0.
    QVERIFY(list->horizontalScrollBar()->value() > 0);
}

void ListViewsTest::scheduleMenuOffersStartAndStopForAMixedSelection()
{
    addSchedules(4, 2); // 2 and 4 run
    GridListWidget *list = schedules();
    // Sorting by index makes rows 0 to 3 schedules 1 to 4.
    list->sortByColumn(0, Qt::AscendingOrder);
    // The window has no service to send the actions to: it says so, and is answered.
    ModalAnswerer notSent;
    // Every box the window opens while the test runs gets Ok, so the no-service box cannot block
    // the test.
    notSent.pressOnEveryBox(QMessageBox::Ok);
    QSignalSpy started(window(), &MainWindow::signal_actionItemStart);
    QSignalSpy stopped(window(), &MainWindow::signal_actionItemStop);

    selectRows(list, { 0 });
    emit list->customContextMenuRequested(QPoint(5, 5));
    QMenu *menu = list->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    // For a stopped schedule alone, the menu offers start and manual run, then edit and refresh,
    // then delete, with separators shown here as "|".
    QCOMPARE(texts, QStringList({ "开始", "手动执行", "|", "编辑", "刷新", "|", "删除" }));
    menu->close();
    // Deleting the menu keeps findChild from returning it when the next one opens.
    delete menu;

    // Schedules 1, 2 and 3 are selected: two stopped and one running, so the menu offers both
    // start and stop.
    selectRows(list, { 0, 1, 2 });
    emit list->customContextMenuRequested(QPoint(5, 5));
    menu = list->findChild<QMenu *>();
    QVERIFY(menu);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("开始"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("停止"));
    // The QPointer tracks the menu because the no-service box closes it, and it may be gone by the
    // time the test deletes it.
    QPointer<QMenu> opened = menu;
    menu->actions().at(0)->trigger();
    QTRY_COMPARE(started.count(), 1);
    // Start sends only the stopped schedules of the selection, 1 and 3; the running schedule 2 is
    // left out.
    QCOMPARE(started.at(0).at(0).value<QVector<QString>>(),
        QVector<QString>({ "id-1-of-schedule", "id-3-of-schedule" }));
    // The window, with no service, said so in a box, which closed the menu: opened again.
    QTRY_VERIFY(notSent.texts.contains(QStringLiteral("后台服务未连接,请稍后重试!")));
    // Deleting through the QPointer does nothing if the menu is already gone; otherwise it keeps
    // findChild from finding it again.
    delete opened.data();
    emit list->customContextMenuRequested(QPoint(5, 5));
    menu = list->findChild<QMenu *>();
    QVERIFY(menu);
    opened = menu;
    menu->actions().at(1)->trigger();
    QTRY_COMPARE(stopped.count(), 1);
    // Stop sends only the running schedule of the selection, 2.
    QCOMPARE(stopped.at(0).at(0).value<QVector<QString>>(), QVector<QString>({ "id-2-of-schedule" }));
    QTRY_VERIFY(!opened || !opened->isVisible());
    delete opened.data();

    // Edit hands the first selected item to the window.
    QSignalSpy edit(window(), &MainWindow::signal_actionEditSelectItem);
    // The selection of 1, 2 and 3 is still in place, and edit sends one request for its first
    // item.
    list->editSelectedItem();
    QCOMPARE(edit.count(), 1);

    // No selection: no menu.
    list->clearSelection();
    emit list->customContextMenuRequested(QPoint(5, 5));
    // Without a selection no menu is made.
    QVERIFY(!list->findChild<QMenu *>());
}

void ListViewsTest::doubleClickTogglesOnlyASingleRow()
{
    // Two schedules, the second running; sorted by index, row 1 is schedule 2.
    addSchedules(2, 2);
    GridListWidget *list = schedules();
    list->sortByColumn(0, Qt::AscendingOrder);
    ModalAnswerer notSent;
    notSent.pressOnEveryBox(QMessageBox::Ok);
    QSignalSpy started(window(), &MainWindow::signal_actionItemStart);
    QSignalSpy stopped(window(), &MainWindow::signal_actionItemStop);
    selectRows(list, { 0, 1 });
    // With two rows selected a double-click starts and stops nothing.
    list->itemDoubleClicked();
    QCOMPARE(started.count() + stopped.count(), 0);

    const QRect second = list->visualRect(list->model()->index(1, 3));
    // The click leaves row 1 alone selected, so the double-click that follows acts on that single
    // row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    // Schedule 2 is running, so the double-click stops it and starts nothing.
    QTRY_COMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).value<QVector<QString>>(), QVector<QString>({ "id-2-of-schedule" }));
    QCOMPARE(started.count(), 0);
}

void ListViewsTest::deleteAsksWithTheCount()
{
    addSchedules(4);
    GridListWidget *list = schedules();
    QSignalSpy removed(window(), &MainWindow::signal_actionItemRemove);
    selectRows(list, { 0, 1, 2 });
    ModalAnswerer answerer;
    // Only the next box is answered with No, so the count is read from the question the delete
    // asks.
    answerer.pressOnNextBox(QMessageBox::No);
    list->deleteSelectedItems();
    // The question counts the three selected rows.
    QCOMPARE(answerer.texts.value(0), QStringLiteral("确定要删除所选中的 3 条任务吗？"));
    QCOMPARE(removed.count(), 0);

    // Enter and Esc keep them: 否 is the default and the escape button.
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
        answerer.answerNext([key](QWidget *box) {
            if (key == Qt::Key_Return)
                saveScreenshot(box, QStringLiteral("delete-question"));
            QTest::keyClick(box, key);
        });
        list->deleteSelectedItems();
        // Waiting until the answerer has nothing pending shows the box was handled before the
        // count is read.
        QTRY_COMPARE(answerer.pending(), 0);
        QCOMPARE(removed.count(), 0);
    }

    // Two answers are queued in order: Yes for the question, then Ok for the box that says nothing
    // was sent.
    answerer.pressOnNextBox(QMessageBox::Yes);
    // Then the window's word that nothing went out: no service here.
    answerer.pressOnNextBox(QMessageBox::Ok);
    list->deleteSelectedItems();
    // The remove request is counted right after the call, before the no-service box is waited for.
    QCOMPARE(removed.count(), 1);
    QTRY_COMPARE(answerer.pending(), 0);
    // The single request carries three uniqueIds, one per selected row.
    QCOMPARE(removed.at(0).at(0).value<QVector<QString>>().size(), 3);

    // The toolbar's delete asks only with a selection.
    list->clearSelection();
    removed.clear();
    // With the selection cleared the list counts no selected rows.
    QCOMPARE(list->selectedCount(), 0);
}

void ListViewsTest::logAndRecordDeletesSendTheSelectedIds()
{
    showLogLines({ logLine(7, 20, 1, "a"), logLine(8, 20, 1, "b"), logLine(9, 20, 1, "c") });
    LogGridListWidget *logs = logPage()->list();
    // Sorting by id makes rows 0, 1 and 2 ids 7, 8 and 9.
    logs->sortByColumn(0, Qt::AscendingOrder);
    QSignalSpy deleteLogs(window(), &MainWindow::signal_actionDeleteLogs);
    selectRows(logs, { 0, 2 });
    emit logs->customContextMenuRequested(QPoint(5, 5));
    QMenu *menu = logs->findChild<QMenu *>();
    QVERIFY(menu);
    // The log list's menu has a single delete entry.
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("删除"));
    menu->actions().at(0)->trigger();
    QTRY_COMPARE(deleteLogs.count(), 1);
    // Rows 0 and 2 send ids 7 and 9, in that order.
    QCOMPARE(deleteLogs.at(0).at(0).value<QVector<qlonglong>>(), QVector<qlonglong>({ 7, 9 }));
    // Nothing leaves before the answer; the answer's ids leave, the counts stay.
    QCOMPARE(logs->model()->rowCount(), 3);
    emit window()->signal_textMessageReceived(frame(OperateCode::LogDelete, QJsonArray { 7, 9 }));
    // Only the ids in the answer leave the list, leaving id 8; the total label keeps 3, the count
    // of the last page answer.
    QCOMPARE(columnTexts(logs, 0), QStringList({ "8" }));
    QCOMPARE(logPage()->findChild<QLabel *>(QStringLiteral("labelTotalCount"))->text(), QStringLiteral("3"));
    menu->close();

    showRecords({ record(1, 1, 1, "ftp://a"), record(2, 1, 1, "ftp://b") });
    ViewGridListWidget *records = recordPage()->list();
    QSignalSpy deleteViews(window(), &MainWindow::signal_actionDeleteViews);
    selectRows(records, { 0, 1 });
    // The record list sends the delete for two selected rows at once: the count is 1 straight
    // after the call, with no answerer in place.
    records->deleteSelectedItems();
    QCOMPARE(deleteViews.count(), 1);
    QCOMPARE(deleteViews.at(0).at(0).value<QVector<qlonglong>>().size(), 2);
    records->clearSelection();
    // With nothing selected the call sends no request.
    records->deleteSelectedItems();
    QCOMPARE(deleteViews.count(), 1);
}

void ListViewsTest::copyAddress_data()
{
    // Each row gives, per record, its upload status and address, and the text expected on the
    // clipboard afterwards.
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("expected");
    // Two uploaded records with lower-case ftp addresses are copied one per line, joined by CRLF.
    QTest::newRow("two uploaded ftp addresses, one a line")
        << QList<int> { 1, 1 } << QStringList { "ftp://h/a.bak", "ftp://h/b.bak" }
        << "ftp://h/a.bak\r\nftp://h/b.bak";
    // An address whose scheme is in capitals is not copied, so the clipboard keeps "unchanged".
    QTest::newRow("a scheme in capitals is not copied") << QList<int> { 1 } << QStringList { "FTP://h/a" }
                                                        << "unchanged";
    // Of an unuploaded ftp record and an uploaded https one, only the https address is copied.
    QTest::newRow("a record not uploaded is not copied") << QList<int> { 0, 1 }
                                                         << QStringList { "ftp://h/a", "https://h/b" }
                                                         << "https://h/b";
    QTest::newRow("other schemes leave the clipboard") << QList<int> { 1 } << QStringList { "file:///a" }
                                                       << "unchanged";
}

void ListViewsTest::copyAddress()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QStringList, urls);
    QFETCH(QString, expected);
    QList<BackupRecordView> rows;
    // Ids run from 1, so after sorting by column 0 the rows keep the order of the data row's
    // lists.
    for (int i = 0; i < statuses.size(); ++i)
        rows << record(i + 1, 1, statuses.at(i), urls.at(i));
    showRecords(rows);
    ViewGridListWidget *list = recordPage()->list();
    list->sortByColumn(0, Qt::AscendingOrder);
    // "unchanged" is put on the clipboard first; a row expecting it passes only if nothing was
    // copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
    QList<int> all;
    for (int i = 0; i < rows.size(); ++i)
        all << i;
    selectRows(list, all);
    emit list->customContextMenuRequested(QPoint(5, 5));
    QMenu *menu = list->findChild<QMenu *>();
    QVERIFY(menu);
    // With records selected, the menu opens with copy-address, then delete.
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("复制地址"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("删除"));
    menu->actions().at(0)->trigger();
    // The entries run from the event loop, after the menu has closed.
    QCoreApplication::processEvents();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
    menu->close();
}

void ListViewsTest::filterPieces_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("expectedTail");
    QTest::addColumn<qint64>("expectedSpan");
    // The span is the chosen number of days times 86400: 7 gives 604800, 1 gives 86400, 2 gives
    // 172800, and 3 gives 259200.
    QTest::newRow("the default week, all levels") << "log" << 7 << "ALL" << "" << "" << qint64(604800);
    // The keyword is trimmed and its single quote doubled, so "  it's " becomes it''s in the
    // filter; ERROR adds level = 40.
    QTest::newRow("ERROR with a quoted keyword in spaces")
        << "log" << 1 << "ERROR" << "  it's " << " and level = 40 and text like '%%it''s%%'" << qint64(86400);
    // Once trimmed and with its quotes taken out, this keyword is empty, so the filter ends with
    // the level clause for INFO, level = 20.
    QTest::newRow("a keyword of quotes and spaces is none") << "log" << 2 << "INFO" << " ' ' "
                                                            << " and level = 20" << qint64(172800);
    // A day count of 0 on the record page gives a span of 86400, that of 1 day.
    QTest::newRow("day 0 on the record page counts as 1") << "record" << 0 << "" << ""
                                                          << "" << qint64(86400);
    QTest::newRow("the record keyword matches the name") << "record" << 3 << "" << "nightly"
                                                         << " and name like '%%nightly%%'" << qint64(259200);
}

void ListViewsTest::filterPieces()
{
    QFETCH(QString, page);
    QFETCH(int, days);
    QFETCH(QString, level);
    QFETCH(QString, keyword);
    QFETCH(QString, expectedTail);
    QFETCH(qint64, expectedSpan);
    const bool logs = page == QLatin1String("log");
    // Both pages share the object names looked up below; only the log page has a level combo.
    QWidget *form = logs ? static_cast<QWidget *>(logPage()) : recordPage();
    QSignalSpy posted(window(), logs ? &MainWindow::signal_actionPostFetchBackupLog
                                     : &MainWindow::signal_actionPostFetchBackupRecordView);
    auto *spin = form->findChild<QSpinBox *>(QStringLiteral("spinBoxDay"));
    spin->setValue(days);
    auto *edit = form->findChild<QLineEdit *>(QStringLiteral("lineEditKeyword"));
    edit->clear();
    QTest::keyClicks(edit, keyword);
    if (logs) {
        auto *combo = form->findChild<QComboBox *>(QStringLiteral("comboBoxLevel"));
        const int index = combo->findText(level);
        // Setting the index only when it changes avoids relying on a same-index set, which sends
        // no change.
        if (index != combo->currentIndex())
            combo->setCurrentIndex(index);
    }
    // The spin box, keyword and level changes above may post requests of their own; clearing the
    // spy keeps only the one from the button.
    posted.clear();
    // The start time is the clock minus the span, so the two readings around the click bound it.
    // With both readings at 1000 and a span of 86400, the number in the filter must be -85400.
    const qint64 before = currentSecsSinceEpoch();
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("btnQuery")), Qt::LeftButton);
    const qint64 after = currentSecsSinceEpoch();
    QCOMPARE(posted.count(), 1);
    const CPageParam sent = posted.at(0).at(0).value<CPageParam>();
    const QString column = logs ? QStringLiteral(" timestamp >= ") : QStringLiteral(" backupTime >= ");
    QVERIFY2(sent.filter.startsWith(column), qPrintable(sent.filter));
    QVERIFY2(sent.filter.endsWith(expectedTail), qPrintable(sent.filter));
    // The number is what lies between the column prefix and the expected tail.
    const QString number = sent.filter.mid(column.size(), sent.filter.size() - column.size() - expectedTail.size());
    const qint64 start = number.toLongLong();
    QVERIFY2(start >= before - expectedSpan && start <= after - expectedSpan, qPrintable(sent.filter));
    QCOMPARE(sent.pageNo, 1);
    // A query from the button asks for page 1 with the default page size of 20.
    QCOMPARE(sent.pageSize, 20);
}

void ListViewsTest::enterQueriesAndGoesToThePage_data()
{
    QTest::addColumn<bool>("logs");
    QTest::newRow("执行日志") << true;
    QTest::newRow("备份记录") << false;
}

// The keyword and the page number end with Enter as with their buttons.
void ListViewsTest::enterQueriesAndGoesToThePage()
{
    QFETCH(bool, logs);
    QWidget *form = logs ? static_cast<QWidget *>(logPage()) : recordPage();
    QSignalSpy posted(window(), logs ? &MainWindow::signal_actionPostFetchBackupLog
                                     : &MainWindow::signal_actionPostFetchBackupRecordView);
    // Reads the request of the most recent post; it is called only after a post has been counted.
    const auto lastSent = [&posted] { return posted.last().at(0).value<CPageParam>(); };
    auto *keyword = form->findChild<QLineEdit *>(QStringLiteral("lineEditKeyword"));
    auto *edit = form->findChild<QLineEdit *>(QStringLiteral("editPage"));
    QTest::keyClicks(keyword, QStringLiteral("sales"));
    // Return in the keyword field sends the query, as the query button does.
    QTest::keyClick(keyword, Qt::Key_Return);
    QCOMPARE(posted.count(), 1);
    QVERIFY2(lastSent().filter.contains(QLatin1String("sales")), qPrintable(lastSent().filter));
    QCOMPARE(lastSent().pageNo, 1);

    // Logs answer with three pages and records with one, so the last page is 3 or 1.
    if (logs)
        showLogLines({ logLine(1, 20, 1, "sales") }, 1, 3);
    else
        showRecords({ record(1, 1, 1, "ftp://a") });
    const int pages = logs ? 3 : 1;
    QTest::keyClicks(edit, QString::number(pages));
    // Enter in the page field asks for the typed page, which here is the last one.
    QTest::keyClick(edit, Qt::Key_Enter);
    QCOMPARE(posted.count(), 2);
    QCOMPARE(lastSent().pageNo, pages);
    // Past the last page, or nothing typed: "1" is put back and nothing is sent.
    for (const QString &typed : { QString::number(pages + 1), QString() }) {
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->text(), QStringLiteral("1"));
    }
    QCOMPARE(posted.count(), 2);
}

void ListViewsTest::pagerSendsOnlyWithinThePages()
{
    WidgetLogs *page = logPage();
    QSignalSpy posted(window(), &MainWindow::signal_actionPostFetchBackupLog);
    auto *label = page->findChild<QLabel *>(QStringLiteral("labelPage"));
    auto *total = page->findChild<QLabel *>(QStringLiteral("labelTotalCount"));
    auto *prev = page->findChild<QPushButton *>(QStringLiteral("btnPrePage"));
    auto *next = page->findChild<QPushButton *>(QStringLiteral("btnNextPage"));
    auto *go = page->findChild<QPushButton *>(QStringLiteral("btnGo"));
    auto *edit = page->findChild<QLineEdit *>(QStringLiteral("editPage"));
    auto *sizes = page->findChild<QComboBox *>(QStringLiteral("comboPageSize"));
    // Before any answer both labels show "-" and the page size is the first of the five sizes.
    QCOMPARE(label->text(), QStringLiteral("-"));
    QCOMPARE(total->text(), QStringLiteral("-"));
    QCOMPARE(sizes->currentText(), QStringLiteral("20"));
    QStringList entries;
    for (int i = 0; i < sizes->count(); ++i)
        entries << sizes->itemText(i);
    QCOMPARE(entries, QStringList({ "20", "50", "100", "200", "500" }));

    // Before any answer nothing is sent, and "go" puts back "1".
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("2"));
    QTest::mouseClick(go, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("1"));
    QCOMPARE(posted.count(), 0);

    // Changing the page size sends a query at once, for page 1 at the new size of 50.
    sizes->setCurrentIndex(1);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.last().at(0).value<CPageParam>().pageSize, 50);
    QCOMPARE(posted.last().at(0).value<CPageParam>().pageNo, 1);

    showLogLines({ logLine(1, 20, 1, "a") }, 1, 3);
    QCOMPARE(label->text(), QStringLiteral("1/3"));
    // On page 1 of 3, "<" has nowhere to go and sends nothing.
    QTest::mouseClick(prev, Qt::LeftButton);
    QCOMPARE(posted.count(), 1);
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("3"));
    // Go asks for page 3, within the three pages.
    QTest::mouseClick(go, Qt::LeftButton);
    QCOMPARE(posted.count(), 2);
    QCOMPARE(posted.last().at(0).value<CPageParam>().pageNo, 3);
    showLogLines({ logLine(1, 20, 1, "a") }, 3, 3);
    // On page 3 of 3, ">" sends nothing; 0 and 4 lie outside 1 to 3 and are refused with "1" put
    // back.
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(posted.count(), 2);
    for (const QString &typed : { QStringLiteral("0"), QStringLiteral("4") }) {
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(edit->text(), QStringLiteral("1"));
    }
    QCOMPARE(posted.count(), 2);
    QTest::mouseClick(prev, Qt::LeftButton);
    // From page 3, "<" asks for page 2.
    QCOMPARE(posted.last().at(0).value<CPageParam>().pageNo, 2);

    // An answer with no rows shows "-" twice.
    showLogLines({}, 2, 0);
    QCOMPARE(label->text(), QStringLiteral("-"));
    QCOMPARE(total->text(), QStringLiteral("-"));
}

void ListViewsTest::pagePastTheEndShowsTheLastPage()
{
    QSignalSpy posted(window(), &MainWindow::signal_actionPostFetchBackupRecordView);
    BackupRecordViewPage answer;
    // Page 5 of 2 is past the end; the page shows and keeps page 2 as where it is.
    answer.pageNo = 5;
    answer.pages = 2;
    answer.records = 30;
    answer.list = { record(21, 1, 0, QString()) };
    recordPage()->applyRecordPage(answer);
    QCOMPARE(recordPage()->findChild<QLabel *>(QStringLiteral("labelPage"))->text(), QStringLiteral("2/2"));
    QCOMPARE(recordPage()->cursor().pageNo, 2);
    // ">" has nowhere to go; "<" asks for page 1.
    QTest::mouseClick(recordPage()->findChild<QPushButton *>(QStringLiteral("btnNextPage")), Qt::LeftButton);
    QCOMPARE(posted.count(), 0);
    QTest::mouseClick(recordPage()->findChild<QPushButton *>(QStringLiteral("btnPrePage")), Qt::LeftButton);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.at(0).at(0).value<CPageParam>().pageNo, 1);

    // A failed answer (an empty page) leaves a real page to ask for.
    emit window()->signal_textMessageReceived(frame(OperateCode::RecordViewPage, 0));
    QCOMPARE(recordPage()->cursor().pageNo, 1);
    QCOMPARE(recordPage()->list()->model()->rowCount(), 0);
}

void ListViewsTest::sortOrderReachesTheNextQuery()
{
    QSignalSpy logPosted(window(), &MainWindow::signal_actionPostFetchBackupLog);
    QSignalSpy recordPosted(window(), &MainWindow::signal_actionPostFetchBackupRecordView);
    showLogLines({ logLine(1, 20, 1, "a"), logLine(2, 20, 2, "b") });
    LogGridListWidget *logs = logPage()->list();
    // The header's section 2 is the date column; the rectangle is its place in the header's
    // viewport.
    const QRect dateHeader(logs->header()->sectionViewportPosition(2), 0, logs->header()->sectionSize(2),
        logs->header()->height());
    QTest::mouseClick(logs->header()->viewport(), Qt::LeftButton, Qt::NoModifier, dateHeader.center());
    // The click's sort order is not checked; setting descending here fixes the state the query
    // reads.
    logs->sortByColumn(2, Qt::DescendingOrder);
    QCOMPARE(logs->sortFieldName(), QStringLiteral("timestamp"));
    // The order compares as an integer, 1 for descending and 0 for ascending as in Qt::SortOrder.
    QCOMPARE(int(logs->sortOrder()), 1);
    QTest::mouseClick(logPage()->findChild<QPushButton *>(QStringLiteral("btnQuery")), Qt::LeftButton);
    // The query takes its order field and direction from the list's current sort.
    QCOMPARE(logPosted.last().at(0).value<CPageParam>().orderField, QStringLiteral("timestamp"));
    QCOMPARE(int(logPosted.last().at(0).value<CPageParam>().orderType), 1);

    recordPage()->list()->sortByColumn(0, Qt::AscendingOrder);
    QTest::mouseClick(recordPage()->findChild<QPushButton *>(QStringLiteral("btnQuery")), Qt::LeftButton);
    // Column 0 of the record list sorts by the field "id", ascending as 0.
    QCOMPARE(recordPosted.last().at(0).value<CPageParam>().orderField, QStringLiteral("id"));
    QCOMPARE(int(recordPosted.last().at(0).value<CPageParam>().orderType), 0);
    // The stored header state keeps the sort for the next start.
    QVERIFY(!Preferences::instance()->viewListHeaderState().isEmpty());
}

void ListViewsTest::onlyTheLatestRequestsAnswerIsShown()
{
    WidgetLogs *page = logPage();
    auto *levels = page->findChild<QComboBox *>(QStringLiteral("comboBoxLevel"));
    auto *total = page->findChild<QLabel *>(QStringLiteral("labelTotalCount"));
    // Each change of level sends a query, which init's connection records as the latest log
    // request; the INFO one is kept as the older request.
    levels->setCurrentIndex(levels->findText(QStringLiteral("INFO")));
    const CPageParam older = m_lastLogRequest;
    levels->setCurrentIndex(levels->findText(QStringLiteral("ERROR")));
    const CPageParam latest = m_lastLogRequest;
    QVERIFY(older.filter != latest.filter);

    // Builds an answer that names the given request, so the test can choose which request each
    // answer belongs to.
    auto answer = [](const CPageParam &request, qint64 records, const QList<BackupLog> &lines) {
        BackupLogPage page;
        static_cast<CPageParam &>(page) = request;
        page.records = records;
        page.pages = 1;
        page.list = lines;
        return page;
    };
    // The older request's answer, first or last, is never shown: only the latest one's.
    page->applyLogPage(answer(older, 7, { logLine(1, 20, 1, "info") }));
    QCOMPARE(total->text(), QStringLiteral("-"));
    QCOMPARE(page->list()->model()->rowCount(), 0);
    // The latest request's answer is shown, with its total of 3.
    page->applyLogPage(answer(latest, 3, { logLine(2, 40, 2, "error") }));
    QCOMPARE(total->text(), QStringLiteral("3"));
    // Arriving after it, an older answer, and a failure that names no request, change nothing.
    page->applyLogPage(answer(older, 7, { logLine(1, 20, 1, "info") }));
    // The failure names no request and comes after the latest request was answered, so it clears
    // nothing.
    emit window()->signal_textMessageReceived(frame(OperateCode::LogPage, 0));
    QCOMPARE(total->text(), QStringLiteral("3"));
    QCOMPARE(page->list()->model()->rowCount(), 1);
    QCOMPARE(page->list()->model()->index(0, 3).data().toString(), QStringLiteral("error"));

    // A failure while the latest request has no answer yet is that request's.
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("btnQuery")), Qt::LeftButton);
    // This failure now belongs to the unanswered latest request, so the rows are cleared and the
    // total shows "-".
    emit window()->signal_textMessageReceived(frame(OperateCode::LogPage, 0));
    QCOMPARE(total->text(), QStringLiteral("-"));
    QCOMPARE(page->list()->model()->rowCount(), 0);
}

// The next run of a schedule arrives by an update, after the column was fitted to empty cells.
void ListViewsTest::columnsFollowValuesThatUpdatesBring()
{
    addSchedules(2);
    GridListWidget *list = schedules();
    // The last section stretching is the sign that the list has been fitted once, here with the
    // next-run column empty.
    QTRY_VERIFY(list->header()->stretchLastSection());
    QVERIFY(list->model()->index(0, 9).data().toString().isEmpty());
    const int before = list->columnWidth(9);
    QJsonObject started = scheduleJson(1, QStringLiteral("schedule 1"), true);
    started.insert(QStringLiteral("runNextTime"), 1798729200);
    // A ScheduleStart answer that brings the next run time updates schedule 1 in place.
    emit m_window->signal_textMessageReceived(frame(OperateCode::ScheduleStart, started));
    // Joins the next-run texts of all rows, so a non-empty result means some row now has a time.
    const auto nextRun = [list] {
        QStringList texts;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            texts << list->model()->index(row, 9).data().toString();
        return texts.join(QString());
    };
    QTRY_VERIFY(!nextRun().isEmpty());
    // The column is at least as wide as the widest cell the view measures, and wider than before
    // the update.
    QTRY_VERIFY2(list->columnWidth(9) >= cellsWidth(list, 9),
        qPrintable(QStringLiteral("%1 of %2").arg(list->columnWidth(9)).arg(cellsWidth(list, 9))));
    QVERIFY(list->columnWidth(9) > before);
    saveScreenshot(m_window.get(), QStringLiteral("schedule-next-run"));
}

// One schedule's update measures that row, not the list's: its cells widen their columns and
// leave the others as they were; a column hidden while its cell changed is fitted when shown.
void ListViewsTest::anUpdateRefitsOnlyTheCellsItChanged()
{
    // 200 rows put row 100 below the top of the view, where the test can see whether the fitting
    // measures rows other than the changed one.
    constexpr int kRows = 200;
    // Column 11 is the stretched last section, whose width follows the list rather than its cells,
    // so the width checks leave it out.
    constexpr int kLastColumn = 11;
    addSchedules(kRows);
    GridListWidget *list = schedules();
    QTRY_VERIFY(list->header()->stretchLastSection());
    // The wrapper is set after the first fitting, so only measurements made from here on are
    // noted.
    auto *watch = new MeasureWatch(list->itemDelegate(), list);
    list->setItemDelegate(watch);
    // The short wait lets any measuring left over from setting the delegate happen before the
    // widths are read.
    QTest::qWait(50);
    const auto widths = [list] {
        QVector<int> all;
        for (int column = 0; column < kLastColumn; ++column)
            all << list->columnWidth(column);
        return all;
    };
    const QVector<int> before = widths();

    // Row 100 of the list, under the view's top.
    const int index = 100;
    QJsonObject changed = scheduleJson(index, QStringLiteral("schedule %1").arg(index), false);
    // A long remark makes the change widen column 7.
    changed.insert(QStringLiteral("remark"), QStringLiteral("每周备份 sales 到 /srv/backups"));
    // Clearing just before the update leaves only the measurements the update causes.
    watch->rows.clear();
    emit m_window->signal_textMessageReceived(frame(OperateCode::ScheduleUpdate, changed));
    QTRY_VERIFY(list->columnWidth(7) > before.at(7));
    QTest::qWait(50);
    // The view itself measures its top row to lay the rows out.
    QVERIFY2(watch->rows.size() <= 2, qPrintable(QStringLiteral("%1 rows measured").arg(watch->rows.size())));
    QVERIFY2(list->columnWidth(7) >= cellsWidth(list, 7),
        qPrintable(QStringLiteral("%1 of %2").arg(list->columnWidth(7)).arg(cellsWidth(list, 7))));
    // Only column 7 may differ from before; every other width up to column 10 must be unchanged.
    QVector<int> expected = before;
    expected[7] = list->columnWidth(7);
    QCOMPARE(widths(), expected);

    // A shorter text keeps the width fitted so far.
    changed.insert(QStringLiteral("remark"), QStringLiteral("r"));
    emit m_window->signal_textMessageReceived(frame(OperateCode::ScheduleUpdate, changed));
    // Finds the remark by schedule index, read from column 0, since the row order is not fixed
    // here.
    const auto remarkOf = [list](int index) {
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 0).data().toInt() == index)
                return list->model()->index(row, 7).data().toString();
        }
        return QString();
    };
    QTRY_COMPARE(remarkOf(index), QStringLiteral("r"));
    QTest::qWait(50);
    // The width fitted to the longer remark stays: a shorter text does not narrow the column.
    QCOMPARE(widths(), expected);

    // "执行计划" hidden while its cell changes: fitted again once shown.
    QVERIFY(ListViewSupport::toggleColumn(list, 5, ScheduleColumns::count));
    changed.insert(QStringLiteral("cronExpress"), QStringLiteral("0 30 23 ? * 0,1,2,3,4,5,6 每天深夜"));
    emit m_window->signal_textMessageReceived(frame(OperateCode::ScheduleUpdate, changed));
    QTest::qWait(50);
    // Showing the column again fits it to the cell that changed while it was hidden.
    QVERIFY(ListViewSupport::toggleColumn(list, 5, ScheduleColumns::count));
    QTRY_VERIFY2(list->columnWidth(5) >= cellsWidth(list, 5),
        qPrintable(QStringLiteral("%1 of %2").arg(list->columnWidth(5)).arg(cellsWidth(list, 5))));
    saveScreenshot(m_window.get(), QStringLiteral("schedule-update-fitted"));
}

void ListViewsTest::columnsStartReadable()
{
    // No stored state (init cleared it): the columns fit the first rows, within a cap, and
    // the last one fills the rest of the list.
    const QString longText = QStringLiteral("备份 sales 完成, 上传到 ftp://127.0.0.1:2121/backups/").repeated(4);
    // The room a column may take is that of the list on screen.
    m_window->tabWidget()->setCurrentIndex(2);
    // The first line is the long text, four times a sentence; the second is short.
    showLogLines({ logLine(1, 40, 1765929600, longText), logLine(2, 20, 1765933200, QStringLiteral("done")) });
    LogGridListWidget *logs = logPage()->list();
    QTRY_VERIFY(logs->header()->stretchLastSection());
    const QString time = logs->model()->index(0, 2).data().toString();
    // The date text must be at least 19 characters long, and its column at least as wide as that
    // text.
    QVERIFY(time.size() >= 19);
    QVERIFY2(logs->columnWidth(2) >= logs->fontMetrics().horizontalAdvance(time),
        qPrintable(QString::number(logs->columnWidth(2))));
    // The short columns keep their contents' widths; the long text takes the room left, never
    // more, so that every column stays within the list.
    for (int column = 0; column < 3; ++column)
        QVERIFY(logs->columnWidth(column) <= ListViewSupport::kMaxFittedWidth);
    // The cells of column 3 are wider than the cap, so this text column is the one that takes the
    // room left.
    QVERIFY(cellsWidth(logs, 3) > ListViewSupport::kMaxFittedWidth);
    // The room the other columns need: columns 0 to 2 as they are, plus the larger of column 4's
    // cells and its header's hint.
    const auto othersWidth = [logs] {
        int width = qMax(cellsWidth(logs, 4), logs->header()->sectionSizeHint(4));
        for (int column = 0; column < 3; ++column)
            width += logs->columnWidth(column);
        return width;
    };
    // The text column's room is the smaller of its cells' width and what the viewport leaves after
    // the others. With a viewport of 860, others of 400 and cells of 1200, the room is 460, and
    // the column must be at least 459.
    const auto textRoom = [&] {
        return qMin(cellsWidth(logs, 3), logs->viewport()->width() - othersWidth());
    };
    // The minus one allows a single pixel of rounding between the fitting and this measure.
    QTRY_VERIFY2(logs->columnWidth(3) >= textRoom() - 1, qPrintable(QString::number(logs->columnWidth(3))));
    const auto widths = [logs] {
        QStringList list;
        for (int column = 0; column < 5; ++column)
            list << QString::number(logs->columnWidth(column));
        return QStringLiteral("%1 in %2").arg(list.join(QLatin1Char(' '))).arg(logs->viewport()->width());
    };
    // All five columns fit within the viewport width.
    QVERIFY2(logs->columnWidth(3) + othersWidth() <= logs->viewport()->width(), qPrintable(widths()));
    saveScreenshot(m_window.get(), QStringLiteral("log-columns-fitted"));

    // A wide window: the cut text takes the room first ...
    m_window->resize(1600, 500);
    QTRY_VERIFY2(logs->columnWidth(3) >= textRoom() - 1, qPrintable(widths()));
    // At 1600 wide the room for the text is more than twice the cap.
    QVERIFY(textRoom() > 2 * ListViewSupport::kMaxFittedWidth);
    // ... and a text that fits shows whole, with the empty "错误" column over the rest.
    const QString shorter = QStringLiteral("备份 sales 完成, 上传到 ftp://127.0.0.1:2121/backups/").repeated(2);
    // Two copies of the sentence instead of four: this text fits whole in the wide window.
    showLogLines({ logLine(3, 40, 1765929600, shorter), logLine(4, 20, 1765933200, QStringLiteral("done")) });
    QTRY_VERIFY2(logs->columnWidth(3) >= cellsWidth(logs, 3),
        qPrintable(QStringLiteral("%1 of %2").arg(logs->columnWidth(3)).arg(cellsWidth(logs, 3))));
    QVERIFY(cellsWidth(logs, 3) > ListViewSupport::kMaxFittedWidth);
    // With the text shown whole, the room left goes to the last column, wider than its header's
    // hint.
    QTRY_VERIFY(logs->columnWidth(4) > logs->header()->sectionSizeHint(4));
    saveScreenshot(m_window.get(), QStringLiteral("log-columns-wide"));
    // The long text returns before the narrowing, so the text column has room to give back.
    showLogLines({ logLine(1, 40, 1765929600, longText), logLine(2, 20, 1765933200, QStringLiteral("done")) });
    // Narrower again: the text gives the room back, down to its fitted width at least.
    m_window->resize(900, 500);
    QTRY_VERIFY2(logs->columnWidth(3) + othersWidth() <= logs->viewport()->width(), qPrintable(widths()));
    QVERIFY(logs->columnWidth(3) >= textRoom() - 1);
    // Giving room back does not take the text column below the cap.
    QVERIFY(logs->columnWidth(3) >= ListViewSupport::kMaxFittedWidth);

    // The fitting stored nothing: the next start fits the rows it brings.
    QVERIFY(LogColumns::headerState().isEmpty());

    // A stored state wins over the fitting.
    logs->setColumnWidth(2, 61);
    logs->saveSettings();
    // A second log list built now reads the stored state instead of fitting to its rows.
    LogGridListWidget again(nullptr, window());
    again.resize(700, 300);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    // Rows sent through the window's signal reach the new list too, whose row count becomes 1; the
    // stored width of 61 stays after they arrive.
    emit window()->signal_logGridWidgetStructAddList({ logLine(3, 20, 1765933200, QStringLiteral("later")) });
    QTest::qWait(50);
    QCOMPARE(again.model()->rowCount(), 1);
    QCOMPARE(again.columnWidth(2), 61);
}

// A replaced page of 500 rows measures the rows in view, not the page: the fitting's cost
// follows the list's height.
void ListViewsTest::aPageIsFittedFromTheRowsItShows()
{
    m_window->tabWidget()->setCurrentIndex(2);
    LogGridListWidget *logs = logPage()->list();
    // Builds 500 lines with ids from firstId and one text for all of them.
    const auto page = [](qint64 firstId, const QString &text) {
        QList<BackupLog> lines;
        for (int i = 0; i < 500; ++i)
            lines << logLine(firstId + i, 20, 1765929600 + i, text);
        return lines;
    };
    showLogLines(page(1, QStringLiteral("short")));
    QTRY_VERIFY(logs->header()->stretchLastSection());
    auto *watch = new MeasureWatch(logs->itemDelegate(), logs);
    logs->setItemDelegate(watch);
    QTest::qWait(50);
    // Cleared after the first page is fitted and the wrapper is set, so only measurements the
    // second page causes are noted.
    watch->rows.clear();
    const int before = logs->columnWidth(3);
    // New ids and a longer text replace all 500 rows, so column 3 must widen.
    showLogLines(page(100001, QStringLiteral("backup of sales done, uploaded to ftp://127.0.0.1/b/")));
    QTRY_VERIFY(logs->columnWidth(3) > before);
    QTest::qWait(50);
    // The rows in view are the viewport's height over one row's height, plus 2 for the rows cut at
    // the top and bottom. A viewport of 300 with rows of 20 gives 17. The qMax keeps a row height
    // of 0 from dividing by zero.
    const int shown = logs->viewport()->height() / qMax(1, logs->sizeHintForRow(0)) + 2;
    QVERIFY2(watch->rows.size() <= shown,
        qPrintable(QStringLiteral("%1 rows measured, %2 shown").arg(watch->rows.size()).arg(shown)));
    // Every row holds the same text, and the ids of the rows shown are as wide as any.
    QVERIFY(logs->columnWidth(3) >= cellsWidth(logs, 3));
    QVERIFY(logs->columnWidth(0) >= cellsWidth(logs, 0));
}

// The user's widths are those set by a drag on a section's edge. Anything else held down
// meanwhile (the scroll bar while the window resizes) or a click on a title leaves the columns
// following their contents.
void ListViewsTest::onlyADragOnASectionEdgeEndsTheFitting()
{
    m_window->tabWidget()->setCurrentIndex(2);
    LogGridListWidget *logs = logPage()->list();
    QList<BackupLog> lines;
    for (int i = 1; i <= 80; ++i)
        lines << logLine(i, 20, 1765929600 + i, QStringLiteral("line %1").arg(i));
    // 80 lines are enough to make the vertical scroll bar appear, which the first press needs.
    showLogLines(lines);
    QTRY_VERIFY(logs->header()->stretchLastSection());
    QWindow *window = m_window->windowHandle();
    // Events go to the window handle, as the platform delivers them, so positions are mapped from
    // the widget into the window.
    const auto inWindow = [this](QWidget *widget, const QPoint &at) {
        return widget->mapTo(m_window.get(), at);
    };
    // Ids of more digits than those shown: the first column has to widen.
    const auto widerIds = [&](qint64 from) {
        QList<BackupLog> wider;
        for (int i = 0; i < 3; ++i)
            wider << logLine(from + i, 20, 1765929600 + i, QStringLiteral("wider %1").arg(i));
        showLogLines(wider);
    };

    // The scroll bar held while the window (and with it the stretched last section) resizes.
    QScrollBar *bar = logs->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(bar, bar->rect().center()));
    // The press reached the application as a real one: the left button counts as held while the
    // window resizes.
    QVERIFY(QGuiApplication::mouseButtons() & Qt::LeftButton);
    m_window->resize(1000, 500);
    // The last section ends at the viewport's right edge, so the stretched section followed the
    // resize while the button was held.
    QTRY_COMPARE(logs->header()->sectionViewportPosition(4) + logs->header()->sectionSize(4),
        logs->viewport()->width());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(bar, bar->rect().center()));
    // Holding the scroll bar during the resize stored no header state, so the widths are still the
    // fitted ones.
    QVERIFY(LogColumns::headerState().isEmpty());
    widerIds(1234567890123);
    QTRY_VERIFY2(logs->columnWidth(0) >= cellsWidth(logs, 0),
        qPrintable(QStringLiteral("%1 of %2").arg(logs->columnWidth(0)).arg(cellsWidth(logs, 0))));

    // A click on a title sorts and leaves the fitting on.
    QHeaderView *header = logs->header();
    // The middle of the date title, away from both section edges, so the click sorts rather than
    // resizes.
    const QPoint title(header->sectionViewportPosition(2) + header->sectionSize(2) / 2, header->height() / 2);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, inWindow(header->viewport(), title));
    QCOMPARE(logs->sortModel()->sortColumn(), 2);
    widerIds(123456789012345678);
    QTRY_VERIFY(logs->columnWidth(0) >= cellsWidth(logs, 0));

    // A drag on the edge between the first two columns: from now on the widths are the user's.
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    // The drag moves the edge 20 pixels left, so section 0 should end 20 pixels narrower.
    const int dragged = header->sectionSize(0) - 20;
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(header->viewport(), QPoint(edge, 5)));
    QTest::mouseMove(window, inWindow(header->viewport(), QPoint(edge - 20, 5)));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(header->viewport(), QPoint(edge - 20, 5)));
    QCOMPARE(header->sectionSize(0), dragged);
    // The drag stores the header state, which ends the fitting.
    QVERIFY(!LogColumns::headerState().isEmpty());
    widerIds(1234567890123456789);
    QTest::qWait(50);
    // Ids of 19 digits would need a wider column, but the dragged width stays.
    QCOMPARE(header->sectionSize(0), dragged);
    saveScreenshot(m_window.get(), QStringLiteral("log-columns-dragged"));
}

CORVANE_GUI_TEST_MAIN(ListViewsTest)
#include "tst_listviews.moc"
