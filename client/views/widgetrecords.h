#pragma once

#include "pagecursor.h"
#include "recordpagebase.h"

class MainWindow;
class ViewGridListWidget;

namespace Ui {
class WidgetRecords;
}

// The main window's tab "备份记录": a query bar (days, keyword), the backup-record list and a
// pager. It turns the bar into a page request for the main window, and puts each page answer
// the reply dispatch hands it into the list. Made once by the main window; GUI thread.
class WidgetRecords : public RecordPageBase
{
    Q_OBJECT

public:
    WidgetRecords(QWidget *parent, MainWindow *window);
    ~WidgetRecords() override;

    void applyRecordPage(const BackupRecordViewPage &page) override;
    // The rows leave the list; the counts and the pager keep their values until the next answer.
    void removeRecordViewsById(const QVector<qlonglong> &ids) override;

    ViewGridListWidget *list() const { return m_list; }
    const PageCursor &cursor() const { return m_cursor; }

private slots:
    void columnResized(int logicalIndex, int oldSize, int newSize);
    void on_btnQuery_clicked();
    void on_comboPageSize_currentIndexChanged(int index);
    void on_btnPrePage_clicked();
    void on_btnNextPage_clicked();
    void on_btnGo_clicked();

private:
    void postQuery();
    void updatePager();

    Ui::WidgetRecords *ui;
    MainWindow *m_window;
    ViewGridListWidget *m_list = nullptr;
    PageCursor m_cursor;
};
