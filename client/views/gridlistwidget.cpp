/*
 * Turns selections and clicks in the schedule list into the main window's signals: selected rows
 * are mapped back through the sort proxy to ScheduleItems, filtered by run state where an action
 * needs it, and sent as unique ids. Start sends only stopped schedules (state 0), stop only those
 * in state 1; delete asks first, and manual execution goes through the window one id at a time.
 */
#include "gridlistwidget.h"

#include "mainwindow.h"

#include <QMenu>
#include <QMessageBox>

namespace {

// selectedIds: every selected schedule, whatever its state.
constexpr int kAnyState = -1;

} // namespace

GridListWidget::GridListWidget(QWidget *parent, MainWindow *window)
    : GridListWidgetBase(parent, window)
{
}

int GridListWidget::selectedCount() const
{
    return selectedItems().size();
}

QVector<QString> GridListWidget::selectedIds(int runStatus) const
{
    QVector<QString> ids;
    for (const ScheduleItem *item : selectedItems()) {
        // kAnyState keeps every item; any other value keeps only items whose state equals it
        // exactly.
        if (runStatus == kAnyState || int(item->runStatus()) == runStatus)
            ids.append(item->uniqueId());
    }
    return ids;
}

void GridListWidget::startSelectedItems()
{
    const QVector<QString> ids = selectedIds(0);
    if (!ids.isEmpty())
        emit mainWindow()->signal_actionItemStart(ids);
}

void GridListWidget::stopSelectedItems()
{
    const QVector<QString> ids = selectedIds(1);
    if (!ids.isEmpty())
        emit mainWindow()->signal_actionItemStop(ids);
}

void GridListWidget::deleteSelectedItems()
{
    const QVector<QString> ids = selectedIds(kAnyState);
    if (ids.isEmpty())
        return;
    QMessageBox question(QMessageBox::Question, QStringLiteral("删除任务"),
        QStringLiteral("确定要删除所选中的 %1 条任务吗？").arg(ids.size()),
        QMessageBox::Yes | QMessageBox::No, this);
    // Neither Enter nor Esc deletes: without a default of its own the box would make Yes the
    // default button.
    question.setDefaultButton(QMessageBox::No);
    question.setEscapeButton(QMessageBox::No);
    if (question.exec() == QMessageBox::Yes)
        emit mainWindow()->signal_actionItemRemove(ids);
}

void GridListWidget::editSelectedItem()
{
    const QVector<ScheduleItem *> items = selectedItems();
    if (!items.isEmpty())
        emit mainWindow()->signal_actionEditSelectItem(items.first());
}

void GridListWidget::executeSelectedItems()
{
    // Stops at the first id the window fails to send: it is told once and the remaining ids are
    // not requested.
    for (const QString &id : selectedIds(kAnyState))
        if (!mainWindow()->requestExecute(id)) {
            mainWindow()->tellActionNotSent();
            return;
        }
}

void GridListWidget::refreshAllItem()
{
    emit mainWindow()->signal_actionRefreshAllItem();
}

void GridListWidget::itemDoubleClicked()
{
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    // With zero or several selected rows a double click does nothing.
    if (rows.size() != 1)
        return;
    const ScheduleItem *item = listModel()->itemAt(sortModel()->mapToSource(rows.first()));
    if (!item)
        return;
    const QVector<QString> ids { item->uniqueId() };
    // Any nonzero state counts as running here, so the schedule is stopped.
    if (item->runStatus())
        emit mainWindow()->signal_actionItemStop(ids);
    else
        emit mainWindow()->signal_actionItemStart(ids);
}

void GridListWidget::displayListMenu(const QPoint &)
{
    const QVector<ScheduleItem *> items = selectedItems();
    if (items.isEmpty())
        return;
    bool anyStopped = false;
    bool anyRunning = false;
    // A mixed selection gets both "开始" and "停止"; each acts only on the selected items of its own
    // state.
    for (const ScheduleItem *item : items) {
        anyStopped |= !item->runStatus();
        anyRunning |= item->runStatus();
    }
    using namespace ListViewSupport;
    QMenu *menu = newListMenu(this);
    if (anyStopped)
        addMenuAction(menu, QStringLiteral("开始"), QStringLiteral("running"), [this] { startSelectedItems(); });
    if (anyRunning)
        addMenuAction(menu, QStringLiteral("停止"), QStringLiteral("stop"), [this] { stopSelectedItems(); });
    addMenuAction(menu, QStringLiteral("手动执行"), QStringLiteral("execute"), [this] { executeSelectedItems(); });
    menu->addSeparator();
    addMenuAction(menu, QStringLiteral("编辑"), QStringLiteral("edit"), [this] { editSelectedItem(); });
    addMenuAction(menu, QStringLiteral("刷新"), QStringLiteral("refresh"), [this] { refreshAllItem(); });
    menu->addSeparator();
    addMenuAction(menu, QStringLiteral("删除"), QStringLiteral("list-remove"), [this] { deleteSelectedItems(); });
    // Returns at once; the menu deletes itself on close and its actions run later, queued.
    popUpAtCursor(menu);
}

void GridListWidget::currentChanged(const QModelIndex &current, const QModelIndex &)
{
    // followCurrent scrolls to the new current row and gives its item, or null for an invalid
    // index.
    emit currentItemChanged(followCurrent(current));
}

void GridListWidget::saveSettings()
{
    // Only the header state is stored: order, widths, hidden columns and sort indicator.
    storeHeaderState();
}
