#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

class QHeaderView;
class QIcon;
class QMenu;
class QObject;
class QPoint;
class QTreeView;
class QWheelEvent;
class QWidget;

// The parts of the three list widgets that do not depend on the item type. GUI thread.
namespace ListViewSupport {

// Restores the header state; without one hides the default columns. Then shows the
// fallback column when every column is hidden (fallback below 0: none) and sizes visible
// columns that have no width yet to their contents. True when a stored state was restored.
bool applyHeaderState(QTreeView *view, const QByteArray &state, const QVector<int> &hiddenByDefault,
    int fallbackColumn);

// Without a stored state: the columns follow their contents (at most kMaxFittedWidth each),
// the room the list has beyond that goes to the columns whose texts are still cut, and the last
// section fills the rest, until the user presses a section's edge (ColumnFitting).
void fitColumnsAtFirstRows(QTreeView *view);
constexpr int kMaxFittedWidth = 320;
// Whether a press at pos (in the header's viewport) takes a section's edge, where a drag
// resizes the section and a double click fits it: within the style's grip margin of a boundary
// between shown sections, of a section the user may resize.
bool isSectionHandle(const QHeaderView *header, const QPoint &pos);

// The view settings every list shares (root, focus, sorting, selection, drag, header).
void configureView(QTreeView *view);

// True when it handled the event: with Shift held the wheel scrolls sideways.
bool wheelSideways(QTreeView *view, QWheelEvent *event);

// The "Column visibility" menu at the cursor; save runs after every toggle.
void showColumnMenu(QTreeView *view, int columnCount, const std::function<void()> &save);
// Shows or hides column as the menu's toggle does; false when it refused to hide the last
// visible column.
bool toggleColumn(QTreeView *view, int column, int columnCount);

// A row context menu: a child of parent that deletes itself when closed.
QMenu *newListMenu(QWidget *parent);
// An action of menu with text and the theme icon iconId (empty fallback).
void addMenuAction(QMenu *menu, const QString &text, const QString &iconId,
    const std::function<void()> &triggered);
void popUpAtCursor(QMenu *menu);

} // namespace ListViewSupport
