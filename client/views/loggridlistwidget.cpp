/*
 * Binds the log list to the main window: deletion goes through signal_actionDeleteLogs, refresh
 * asks the window for every item, and a new current row is reported as its item.
 */
#include "loggridlistwidget.h"

#include "mainwindow.h"

LogGridListWidget::LogGridListWidget(QWidget *parent, MainWindow *window)
    : LogGridListWidgetBase(parent, window, &MainWindow::signal_actionDeleteLogs)
{
}

void LogGridListWidget::refreshAllItem()
{
    emit mainWindow()->signal_actionRefreshAllItem();
}

// Double-clicking a log line does nothing.
void LogGridListWidget::itemDoubleClicked()
{
}

void LogGridListWidget::currentChanged(const QModelIndex &current, const QModelIndex &)
{
    emit currentItemChanged(followCurrent(current));
}

void LogGridListWidget::saveSettings()
{
    // Only the header layout is saved.
    storeHeaderState();
}
