/*
 * Drives the backup-record tab. Each query-bar or pager action first asks the PageCursor whether a
 * new request is due, and only then does postQuery build the filter text, record the request as
 * sent and emit it through the main window. An answer is applied only when the cursor matches it
 * to what was sent; its rows then reach the list through the window's signal, and the pager labels
 * are redrawn.
 */
#include "widgetrecords.h"
#include "ui_widgetrecords.h"

#include "backuprecordview.h"
#include "mainwindow.h"
#include "pagecontrols.h"
#include "pagefilterpieces.h"
#include "timetext.h"
#include "viewgridlistwidget.h"

#include <QHeaderView>

WidgetRecords::WidgetRecords(QWidget *parent, MainWindow *window)
    : RecordPageBase(parent)
    , ui(new Ui::WidgetRecords)
    , m_window(window)
{
    ui->setupUi(this);

    m_list = new ViewGridListWidget(this, window);
    PageControls::placeList(ui->verticalLayoutGrid, m_list, ui->listWidget);
    connect(m_list->header(), &QHeaderView::sectionResized, this, &WidgetRecords::columnResized);
    PageControls::setUpPageEdit(ui->editPage);
    PageControls::enterClicks(ui->lineEditKeyword, ui->btnQuery);
    PageControls::enterClicks(ui->editPage, ui->btnGo);
    // Filling the box runs its handler, whose request reaches nothing yet: the window
    // connects its request signals only after it has made the pages.
    PageControls::fillPageSizes(ui->comboPageSize);
    // Selects the cursor's own page size in the box; if the box offers no such size, findData
    // gives -1 and the box keeps whatever selection filling it produced.
    const int current = ui->comboPageSize->findData(m_cursor.pageSize);
    if (current >= 0)
        ui->comboPageSize->setCurrentIndex(current);
    // The handler run by filling the box may already have marked a request as sent through
    // postQuery; that mark is dropped before the pager is first drawn.
    m_cursor.forgetSent();
    updatePager();
}

WidgetRecords::~WidgetRecords()
{
    delete ui;
}

void WidgetRecords::applyRecordPage(const BackupRecordViewPage &page)
{
    // Any answer other than the one the cursor last recorded as sent is dropped, so a late reply
    // to an older query cannot overwrite a newer page.
    if (!m_cursor.isCurrentAnswer(page))
        return;
    m_cursor.takeAnswer(page);
    // The rows reach the list through the main window's signal, not by filling m_list directly
    // here.
    emit m_window->signal_viewGridWidgetStructAddList(page.list.toVector());
    updatePager();
}

void WidgetRecords::removeRecordViewsById(const QVector<qlonglong> &ids)
{
    m_list->listModel()->handleItemToBeRemovedByIdList(QVector<qlonglong>(ids));
}

void WidgetRecords::columnResized(int, int, int)
{
}

void WidgetRecords::on_btnQuery_clicked()
{
    if (m_cursor.query(m_list->sortFieldName(), m_list->sortOrder()))
        postQuery();
}

void WidgetRecords::on_comboPageSize_currentIndexChanged(int index)
{
    if (m_cursor.choosePageSize(ui->comboPageSize->itemData(index).toInt()))
        postQuery();
}

void WidgetRecords::on_btnPrePage_clicked()
{
    if (m_cursor.previous())
        postQuery();
}

void WidgetRecords::on_btnNextPage_clicked()
{
    if (m_cursor.next())
        postQuery();
}

void WidgetRecords::on_btnGo_clicked()
{
    // A page text the cursor rejects sends no request and resets the edit to 1.
    if (m_cursor.goTo(ui->editPage->text()))
        postQuery();
    else
        ui->editPage->setText(QStringLiteral("1"));
}

void WidgetRecords::postQuery()
{
    using namespace PageFilterPieces;
    // The filter starts with a bound on backupTime taken from the days spin box and the current
    // time.
    QString filter = startTime(QStringLiteral("backupTime"), ui->spinBoxDay->value(), currentSecsSinceEpoch());
    // The view has no column "text": the keyword narrows by the schedule's name, the column
    // the list shows by default and the store accepts in a like term.
    const QString word = keyword(ui->lineEditKeyword->text());
    if (!word.isEmpty())
        filter += keywordLike(QStringLiteral("name"), word);
    // Recording the request before emitting it is what lets applyRecordPage accept the matching
    // answer.
    const CPageParam request = m_cursor.request(filter);
    m_cursor.sent(request);
    emit m_window->signal_actionPostFetchBackupRecordView(request);
}

void WidgetRecords::updatePager()
{
    ui->labelPage->setText(m_cursor.pageLabel());
    ui->labelTotalCount->setText(m_cursor.totalLabel());
}
