#pragma once

#include "logpagebase.h"
#include "pagecursor.h"

class LogGridListWidget;
class MainWindow;

namespace Ui {
class WidgetLogs;
}

// The main window's tab "执行日志": a query bar (days, level, keyword), the execution-log list
// and a pager. It turns the bar into a page request for the main window, and puts each page
// answer the reply dispatch hands it into the list. Made once by the main window; GUI thread.
class WidgetLogs : public LogPageBase
{
    Q_OBJECT

public:
    WidgetLogs(QWidget *parent, MainWindow *window);
    ~WidgetLogs() override;

    void applyLogPage(const BackupLogPage &page) override;
    // The rows leave the list; the counts and the pager keep their values until the next answer.
    void removeLogsById(const QVector<qlonglong> &ids) override;

    LogGridListWidget *list() const { return m_list; }
    const PageCursor &cursor() const { return m_cursor; }
    int level() const { return m_level; }

private slots:
    void on_btnQuery_clicked();
    void on_comboPageSize_currentIndexChanged(int index);
    void on_btnPrePage_clicked();
    void on_btnNextPage_clicked();
    void on_btnGo_clicked();
    void on_comboBoxLevel_currentIndexChanged(int index);

private:
    void postQuery();
    void updatePager();

    Ui::WidgetLogs *ui;
    MainWindow *m_window;
    LogGridListWidget *m_list = nullptr;
    PageCursor m_cursor;
    int m_level = 0;
};
