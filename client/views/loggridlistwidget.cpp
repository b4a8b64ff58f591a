#include "loggridlistwidget.h"

#include "mainwindow.h"

#include <QMenu>

LogGridListWidget::LogGridListWidget(QWidget *parent, MainWindow *window)
    : LogGridListWidgetBase(parent, window)
{
}

void LogGridListWidget::deleteSelectedItems()
{
    QVector<qlonglong> ids;
    for (const BackupLog *item : selectedItems())
        ids.append(item->id);
    if (!ids.isEmpty())
        emit mainWindow()->signal_actionDeleteLogs(ids);
}

void LogGridListWidget::refreshAllItem()
{
    emit mainWindow()->signal_actionRefreshAllItem();
}

void LogGridListWidget::itemDoubleClicked()
{
}

void LogGridListWidget::displayListMenu(const QPoint &)
{
    if (selectedItems().isEmpty())
        return;
    using namespace ListViewSupport;
    QMenu *menu = newListMenu(this);
    addMenuAction(menu, QStringLiteral("删除"), QStringLiteral("delete"), [this] { deleteSelectedItems(); });
    popUpAtCursor(menu);
}

void LogGridListWidget::currentChanged(const QModelIndex &current, const QModelIndex &)
{
    emit currentItemChanged(followCurrent(current));
}

void LogGridListWidget::saveSettings()
{
    storeHeaderState();
}
