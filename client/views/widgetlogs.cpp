/*
 * The log page. Pager buttons, the page-size box, the level box and the query button each update a
 * PageCursor and, when it agrees, call postQuery. postQuery builds the filter from days, level and
 * keyword, records the request and emits it through the window. The window's answer comes back in
 * applyLogPage, which drops stale answers, hands the rows to the list model through a window
 * signal and refreshes the pager labels.
 */
#include "widgetlogs.h"
#include "ui_widgetlogs.h"

#include "backuplog.h"
#include "loggridlistwidget.h"
#include "mainwindow.h"
#include "pagecontrols.h"
#include "pagefilterpieces.h"
#include "timetext.h"

WidgetLogs::WidgetLogs(QWidget *parent, MainWindow *window)
    : LogPageBase(parent)
    , ui(new Ui::WidgetLogs)
    , m_window(window)
{
    ui->setupUi(this);

    m_list = new LogGridListWidget(this, window);
    PageControls::placeList(ui->verticalLayoutGrid, m_list, ui->listView);
    PageControls::setUpPageEdit(ui->editPage);
    PageControls::enterClicks(ui->lineEditKeyword, ui->btnQuery);
    PageControls::enterClicks(ui->editPage, ui->btnGo);
    // Filling the boxes runs their handlers, whose requests reach nothing yet: the window
    // connects its request signals only after it has made the pages.
    PageControls::fillPageSizes(ui->comboPageSize);
    const QList<QPair<QString, int>> levels = { { QStringLiteral("ALL"), 0 },
        { QStringLiteral("DEBUG"), 10 }, { QStringLiteral("INFO"), 20 },
        { QStringLiteral("WARN"), 30 }, { QStringLiteral("ERROR"), 40 },
        { QStringLiteral("FATAL"), 50 } };
    for (const auto &level : levels)
        ui->comboBoxLevel->addItem(level.first, level.second);
    // Selects the entry for the cursor's default size of 10, which may run the page-size handler;
    // if no entry has that size, the box keeps its first entry.
    const int current = ui->comboPageSize->findData(m_cursor.pageSize);
    if (current >= 0)
        ui->comboPageSize->setCurrentIndex(current);
    // Clears the request recorded by those handlers, so the first real answer is not matched
    // against a request nobody received.
    m_cursor.forgetSent();
    updatePager();
}

WidgetLogs::~WidgetLogs()
{
    delete ui;
}

void WidgetLogs::applyLogPage(const BackupLogPage &page)
{
    // Answers to older requests are dropped here, before they can overwrite the rows of a newer
    // page.
    if (!m_cursor.isCurrentAnswer(page))
        return;
    // Takes the counts first, so the labels drawn by updatePager match the rows just emitted.
    m_cursor.takeAnswer(page);
    emit m_window->signal_logGridWidgetStructAddList(page.list.toVector());
    updatePager();
}

void WidgetLogs::removeLogsById(const QVector<qlonglong> &ids)
{
    m_list->listModel()->handleItemToBeRemovedByIdList(QVector<qlonglong>(ids));
}

void WidgetLogs::on_btnQuery_clicked()
{
    if (m_cursor.query(m_list->sortFieldName(), m_list->sortOrder()))
        postQuery();
}

void WidgetLogs::on_comboPageSize_currentIndexChanged(int index)
{
    if (m_cursor.choosePageSize(ui->comboPageSize->itemData(index).toInt()))
        postQuery();
}

void WidgetLogs::on_btnPrePage_clicked()
{
    if (m_cursor.previous())
        postQuery();
}

void WidgetLogs::on_btnNextPage_clicked()
{
    if (m_cursor.next())
        postQuery();
}

void WidgetLogs::on_btnGo_clicked()
{
    if (m_cursor.goTo(ui->editPage->text()))
        postQuery();
    else
        ui->editPage->setText(QStringLiteral("1"));
}

void WidgetLogs::on_comboBoxLevel_currentIndexChanged(int index)
{
    const int level = ui->comboBoxLevel->itemData(index).toInt();
    // As unsigned, a negative level becomes huge, so one test rejects both negative values and
    // values above 100.
    if (unsigned(level) > 100u)
        return;
    m_level = level;
    postQuery();
}

void WidgetLogs::postQuery()
{
    using namespace PageFilterPieces;
    // For example, 3 days at now = 1000000 gives " timestamp >= 740800"; a day count below 1
    // counts as 1.
    QString filter = startTime(QStringLiteral("timestamp"), ui->spinBoxDay->value(), currentSecsSinceEpoch());
    // ALL has level 0 and sends no level condition.
    if (m_level != 0)
        filter += PageFilterPieces::level(m_level);
    const QString word = keyword(ui->lineEditKeyword->text());
    if (!word.isEmpty())
        filter += keywordLike(QStringLiteral("text"), word);
    const CPageParam request = m_cursor.request(filter);
    // Recorded before emitting, so the answer to this request is matched with it even if the
    // answer comes back at once.
    m_cursor.sent(request);
    emit m_window->signal_actionPostFetchBackupLog(request);
}

void WidgetLogs::updatePager()
{
    ui->labelPage->setText(m_cursor.pageLabel());
    ui->labelTotalCount->setText(m_cursor.totalLabel());
}
