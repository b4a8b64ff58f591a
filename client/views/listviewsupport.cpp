#include "listviewsupport.h"

#include "uithememanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTreeView>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace ListViewSupport {

bool applyHeaderState(QTreeView *view, const QByteArray &state, const QVector<int> &hiddenByDefault,
    int fallbackColumn)
{
    QHeaderView *header = view->header();
    const bool restored = !state.isEmpty() && header->restoreState(state);
    if (!restored) {
        for (const int column : hiddenByDefault)
            view->setColumnHidden(column, true);
    }
    const int columns = header->count();
    if (fallbackColumn >= 0 && columns > 0 && header->hiddenSectionCount() == columns)
        view->setColumnHidden(fallbackColumn, false);
    for (int column = 0; column < columns; ++column) {
        if (!view->isColumnHidden(column) && view->columnWidth(column) <= 0)
            view->resizeColumnToContents(column);
    }
    return restored;
}

namespace {

// Calls resized after every resize of the watched widget; a child of it.
class ResizeWatch : public QObject
{
public:
    ResizeWatch(QWidget *watched, std::function<void()> resized)
        : QObject(watched)
        , m_resized(std::move(resized))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_resized();
        return false;
    }

private:
    std::function<void()> m_resized;
};

// What resizeColumnToContents would give the column: its widest visible cell or its title.
int contentWidth(QTreeView *view, int column)
{
    QHeaderView *header = view->header();
    const int title = header->isHidden() ? 0 : header->sectionSizeHint(column);
    // Public in QAbstractItemView, protected in QTreeView.
    return qMax(static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column), title);
}

// The visible columns from left to right.
QVector<int> visibleColumns(QTreeView *view)
{
    QHeaderView *header = view->header();
    QVector<int> columns;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (column >= 0 && !header->isSectionHidden(column))
            columns.append(column);
    }
    return columns;
}

} // namespace

void fitColumnsAtFirstRows(QTreeView *view)
{
    // Every section opens at the header's default width, which cuts times, expressions and
    // texts while the rest of the list is empty. The columns follow the rows, the values that
    // updates bring and the width of the list, until the user drags a section; from then on
    // the widths are the user's.
    struct Fitting
    {
        QVector<QMetaObject::Connection> connections;
        QPointer<QObject> resizeWatch;
        bool planned = false;
        bool applying = false; // the widths being set are the fitting's own
        // Each column's fitted width, within the cap: it only grows, so a page of shorter
        // texts does not make the columns jump.
        QHash<int, int> fitted;
    };
    auto state = std::make_shared<Fitting>();
    auto fit = [view, state] {
        state->planned = false;
        QHeaderView *header = view->header();
        const QVector<int> columns = visibleColumns(view);
        if (columns.isEmpty())
            return;
        QHash<int, int> wanted; // beyond the fitted width, to show the whole text
        int used = 0;
        int cut = 0;
        for (const int column : columns) {
            const int content = contentWidth(view, column);
            const int fitted = qMax(state->fitted.value(column), qMin(kMaxFittedWidth, content));
            state->fitted.insert(column, fitted);
            used += fitted;
            if (column != columns.last() && content > fitted) {
                wanted.insert(column, content - fitted);
                cut += content - fitted;
            }
        }
        // Room the list has beyond the fitted widths goes first to the columns whose texts are
        // cut, in proportion to what each lacks; the last column stretches over the rest.
        const int spare = qMax(0, view->viewport()->width() - used);
        state->applying = true;
        for (const int column : columns) {
            int width = state->fitted.value(column);
            if (cut > 0 && wanted.contains(column))
                width += cut <= spare ? wanted.value(column)
                                      : int(qint64(wanted.value(column)) * spare / cut);
            if (width != view->columnWidth(column))
                view->setColumnWidth(column, width);
        }
        header->setStretchLastSection(true);
        state->applying = false;
    };
    auto plan = [view, state, fit] {
        // Queued: a page arrives as one row after another, all before the event loop runs.
        if (!state->planned) {
            state->planned = true;
            QTimer::singleShot(0, view, fit);
        }
    };
    QAbstractItemModel *model = view->model();
    state->connections << QObject::connect(model, &QAbstractItemModel::rowsInserted, view, plan);
    // A cell that was empty when its column was fitted (a schedule's next run, set when it is
    // started) gets its value by an update.
    state->connections << QObject::connect(model, &QAbstractItemModel::dataChanged, view, plan);
    // A wider list has room for more of the cut texts; only once there are rows to fit.
    state->resizeWatch = new ResizeWatch(view->viewport(), [state, plan] {
        if (!state->fitted.isEmpty())
            plan();
    });
    state->connections << QObject::connect(view->header(), &QHeaderView::sectionResized, view, [state] {
        if (state->applying || QGuiApplication::mouseButtons() == Qt::NoButton)
            return;
        for (const QMetaObject::Connection &connection : state->connections)
            QObject::disconnect(connection);
        delete state->resizeWatch;
    });
}

void configureView(QTreeView *view)
{
    view->setRootIsDecorated(false);
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setItemsExpandable(false);
    view->setAutoScroll(true);
    view->setDragDropMode(QAbstractItemView::DragOnly);
    view->header()->setStretchLastSection(false);
    view->header()->setFirstSectionMovable(true);
}

bool wheelSideways(QTreeView *view, QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ShiftModifier))
        return false;
    event->accept();
    const QPoint angle = event->angleDelta();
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
    for (int c = 0; c < columnCount && visible < 2; ++c) {
        if (!view->isColumnHidden(c))
            ++visible;
    }
    const bool hidden = view->isColumnHidden(column);
    if (!hidden && visible < 2)
        return false;
    view->setColumnHidden(column, !hidden);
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
    QAction *action = new QAction(theme ? theme->themeIcon(iconId, QString()) : QIcon(), text, menu);
    // Queued, with the list as context: an action may open a modal question, which must not
    // run inside the menu's own event handling (the menu deletes itself when it closes).
    QObject::connect(action, &QAction::triggered, menu->parentWidget(), triggered, Qt::QueuedConnection);
    menu->addAction(action);
}

void popUpAtCursor(QMenu *menu)
{
    menu->popup(QCursor::pos());
}

} // namespace ListViewSupport
