/*
 * Gathers the list widgets' type-independent behaviour: restoring the header state with defaults,
 * first column fitting, telling a press on a section's resize edge, shared view settings,
 * Shift-wheel sideways scrolling, the column visibility menu and self-deleting row menus whose
 * actions run queued. ListWidget calls these from its constructor and event handlers.
 */
#include "listviewsupport.h"

#include "columnfitting.h"
#include "uithememanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QWheelEvent>

#include <functional>
#include <utility>

namespace ListViewSupport {

bool applyHeaderState(QTreeView *view, const QByteArray &state, const QVector<int> &hiddenByDefault,
    int fallbackColumn)
{
    QHeaderView *header = view->header();
    // An empty state, or one restoreState rejects, counts as none, and the default hidden columns
    // apply.
    const bool restored = !state.isEmpty() && header->restoreState(state);
    if (!restored) {
        for (const int column : hiddenByDefault)
            view->setColumnHidden(column, true);
    }
    const int columns = header->count();
    // Only when every section is hidden, as after a stored state with all columns off, is the
    // fallback shown again, so the list keeps one column.
    if (fallbackColumn >= 0 && columns > 0 && header->hiddenSectionCount() == columns)
        view->setColumnHidden(fallbackColumn, false);
    for (int column = 0; column < columns; ++column) {
        // A shown column with no width would draw nothing, so it is sized to its contents.
        if (!view->isColumnHidden(column) && view->columnWidth(column) <= 0)
            view->resizeColumnToContents(column);
    }
    return restored;
}

void fitColumnsAtFirstRows(QTreeView *view)
{
    new ColumnFitting(view);
}

bool isSectionHandle(const QHeaderView *header, const QPoint &pos)
{
    const int at = header->orientation() == Qt::Horizontal ? pos.x() : pos.y();
    int logical = header->logicalIndexAt(at);
    if (logical < 0)
        return false;
    const int grip = header->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
    const int start = header->sectionViewportPosition(logical);
    // Example: grip 4 and a section at 100 wide 80: a press at 102 is its start edge, at 177 its
    // end edge (beyond 176), at 140 neither.
    bool atStart = at < start + grip;
    bool atEnd = at > start + header->sectionSize(logical) - grip;
    // In a right-to-left header the two edges trade roles.
    if (header->orientation() == Qt::Horizontal && header->isRightToLeft())
        std::swap(atStart, atEnd);
    if (atStart) {
        // The edge at a section's start is the end of the shown section before it.
        logical = -1;
        // Walks back in visual order past hidden sections, so the edge reaches the previous shown
        // section; before visual 0 there is none and logical stays -1.
        for (int visual = header->visualIndex(header->logicalIndexAt(at)) - 1; visual >= 0;
             --visual) {
            if (!header->isSectionHidden(header->logicalIndex(visual))) {
                logical = header->logicalIndex(visual);
                break;
            }
        }
    } else if (!atEnd) {
        return false;
    }
    // Sections in fixed, stretch or content-sized mode are no handles.
    return logical >= 0 && header->sectionResizeMode(logical) == QHeaderView::Interactive;
}

void configureView(QTreeView *view)
{
    view->setRootIsDecorated(false);
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setItemsExpandable(false);
    view->setAutoScroll(true);
    // Rows can be dragged out of the list, but nothing drops into it.
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->header()->setStretchLastSection(false);
    view->header()->setFirstSectionMovable(true);
}

bool wheelSideways(QTreeView *view, QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ShiftModifier))
        return false;
    // Accepted so the wheel does not go on to the parent; true tells the caller to skip the view's
    // own vertical scroll.
    event->accept();
    const QPoint angle = event->angleDelta();
    // The copy swaps the angle delta's axes: a vertical turn of (0, 120) becomes (120, 0).
    QWheelEvent sideways(event->position(), event->globalPosition(), event->pixelDelta(),
        QPoint(angle.y(), angle.x()), event->buttons(), event->modifiers(), event->phase(),
        event->inverted(), event->source());
    // The scroll area sends it to the bar of the larger delta, here the horizontal one.
    QCoreApplication::sendEvent(view->horizontalScrollBar(), &sideways);
    return true;
}

bool toggleColumn(QTreeView *view, int column, int columnCount)
{
    int visible = 0;
    // Counting stops at two, enough to know whether hiding would leave no column.
    for (int c = 0; c < columnCount && visible < 2; ++c) {
        if (!view->isColumnHidden(c))
            ++visible;
    }
    const bool hidden = view->isColumnHidden(column);
    if (!hidden && visible < 2)
        return false;
    view->setColumnHidden(column, !hidden);
    // A column shown again at 5 pixels or less would be barely visible, so it is fitted to its
    // contents.
    if (hidden && view->columnWidth(column) <= 5)
        view->resizeColumnToContents(column);
    return true;
}

void showColumnMenu(QTreeView *view, int columnCount, const std::function<void()> &save)
{
    QMenu *menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTitle(QStringLiteral("Column visibility"));
    for (int column = 0; column < columnCount; ++column) {
        QAction *action = menu->addAction(
            view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(!view->isColumnHidden(column));
        action->setData(column);
        // With the view as context the connection ends with the view; the action's data carries
        // its column.
        QObject::connect(action, &QAction::triggered, view, [view, action, columnCount, save] {
            if (toggleColumn(view, action->data().toInt(), columnCount))
                save();
        });
    }
    popUpAtCursor(menu);
}

QMenu *newListMenu(QWidget *parent)
{
    QMenu *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

void addMenuAction(QMenu *menu, const QString &text, const QString &iconId,
    const std::function<void()> &triggered)
{
    UIThemeManager *theme = UIThemeManager::instance();
    // Without a theme manager the action has no icon.
    QAction *action = new QAction(theme ? theme->themeIcon(iconId, QString()) : QIcon(), text, menu);
    // Queued, with the list as context: an action may open a modal question, which must not
    // run inside the menu's own event handling (the menu deletes itself when it closes).
    QObject::connect(action, &QAction::triggered, menu->parentWidget(), triggered, Qt::QueuedConnection);
    menu->addAction(action);
}

void popUpAtCursor(QMenu *menu)
{
    // Returns at once; the menu shows until it closes and then deletes itself.
    menu->popup(QCursor::pos());
}

} // namespace ListViewSupport
