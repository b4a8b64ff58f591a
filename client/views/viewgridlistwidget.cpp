#include "viewgridlistwidget.h"

#include "mainwindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

ViewGridListWidget::ViewGridListWidget(QWidget *parent, MainWindow *window)
    : ViewGridListWidgetBase(parent, window)
{
}

void ViewGridListWidget::copySelectedItemUrl()
{
    QStringList urls;
    for (const BackupRecordView *item : selectedItems()) {
        const QString &url = item->uploadUrl;
        if (item->uploadStatus == 1
            && (url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))
                || url.startsWith(QLatin1String("ftp://"))))
            urls.append(url);
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!urls.isEmpty() && clipboard)
        clipboard->setText(urls.join(QStringLiteral("\r\n")), QClipboard::Clipboard);
}

void ViewGridListWidget::deleteSelectedItems()
{
    QVector<qlonglong> ids;
    for (const BackupRecordView *item : selectedItems())
        ids.append(item->id);
    if (!ids.isEmpty())
        emit mainWindow()->signal_actionDeleteViews(ids);
}

void ViewGridListWidget::refreshAllItem()
{
    emit mainWindow()->signal_actionRefreshAllItem();
}

void ViewGridListWidget::itemDoubleClicked()
{
}

void ViewGridListWidget::displayListMenu(const QPoint &)
{
    if (selectedItems().isEmpty())
        return;
    using namespace ListViewSupport;
    QMenu *menu = newListMenu(this);
    addMenuAction(menu, QStringLiteral("复制地址"), QStringLiteral("copy"), [this] { copySelectedItemUrl(); });
    addMenuAction(menu, QStringLiteral("删除"), QStringLiteral("delete"), [this] { deleteSelectedItems(); });
    popUpAtCursor(menu);
}

void ViewGridListWidget::currentChanged(const QModelIndex &current, const QModelIndex &)
{
    emit currentItemChanged(followCurrent(current));
}

void ViewGridListWidget::saveSettings()
{
    storeHeaderState();
}
