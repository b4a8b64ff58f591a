/*
 * Adds record-specific actions to the generic list widget: copying upload addresses, asking for a
 * refresh, the context menu and reporting the current row.
 */
#include "viewgridlistwidget.h"

#include "mainwindow.h"

#include <QClipboard>
#include <QGuiApplication>

ViewGridListWidget::ViewGridListWidget(QWidget *parent, MainWindow *window)
    : ViewGridListWidgetBase(parent, window, &MainWindow::signal_actionDeleteViews)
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
    // With three rows selected and one of them failed, two lines joined by CRLF are copied; when
    // no address qualifies, the clipboard is left as it was.
    if (!urls.isEmpty() && clipboard)
        clipboard->setText(urls.join(QStringLiteral("\r\n")), QClipboard::Clipboard);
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
    // The base delete menu, with a "复制地址" action added to it.
    popUpDeleteMenu([this](QMenu *menu) {
        ListViewSupport::addMenuAction(menu, QStringLiteral("复制地址"), QStringLiteral("copy"),
            [this] { copySelectedItemUrl(); });
    });
}

void ViewGridListWidget::currentChanged(const QModelIndex &current, const QModelIndex &)
{
    emit currentItemChanged(followCurrent(current));
}

void ViewGridListWidget::saveSettings()
{
    storeHeaderState();
}
