#include "columnfitting.h"

#include "listviewsupport.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>

ColumnFitting::ColumnFitting(QTreeView *view)
    : QObject(view)
    , m_view(view)
{
    QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &parent, int first, int last) {
            const QAbstractItemModel *model = m_view->model();
            cellsChanged(model->index(first, 0, parent),
                model->index(last, model->columnCount(parent) - 1, parent), true);
        });
    // A cell that was empty when its column was fitted (a schedule's next run, set when it is
    // started) gets its value by an update.
    connect(model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            cellsChanged(topLeft, bottomRight, false);
        });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_view->model()->rowCount() == 0)
            measureAnew();
    });
    connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitting::measureAnew);
    connect(
        view->header(), &QHeaderView::sectionResized, this, [this](int, int oldSize, int newSize) {
            if (m_applying || m_released)
                return;
            // Shown again: fitted, measured whole when its cells changed while it was hidden.
            if (oldSize == 0 && newSize > 0)
                plan();
        });
    // The user's drag (or double click) on a section's edge: from then on the widths are the
    // user's. Other presses (a held scroll bar, a click on a title to sort) leave the fitting on.
    m_headerViewport = view->header()->viewport();
    m_headerViewport->installEventFilter(this);
    // A wider list has room for more of the cut texts.
    view->viewport()->installEventFilter(this);
}

bool ColumnFitting::eventFilter(QObject *watched, QEvent *event)
{
    // Compared, never called: a view being destroyed still sends its children's events here.
    if (watched == m_headerViewport) {
        if ((event->type() == QEvent::MouseButtonPress
                || event->type() == QEvent::MouseButtonDblClick)
            && !m_released
            && ListViewSupport::isSectionHandle(
                m_view->header(), static_cast<QMouseEvent *>(event)->pos())) {
            m_released = true;
            deleteLater();
        }
        return false;
    }
    // Only once there are rows to fit.
    if (event->type() == QEvent::Resize && !m_fitted.isEmpty())
        plan();
    return false;
}

void ColumnFitting::cellsChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, bool inserted)
{
    if (m_released || !topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid())
        return;
    const QAbstractItemModel *model = m_view->model();
    const QHeaderView *header = m_view->header();
    const auto widestOf = [&](int column, int from) {
        int widest = from;
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            widest = qMax(widest, m_view->sizeHintForIndex(model->index(row, column)).width());
        return widest;
    };
    bool replan = false;
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
        const bool hidden = header->isSectionHidden(column);
        if (hidden)
            m_covered.remove(column);
        if (hidden || !m_covered.contains(column)) {
            // Fitted from the rows it shows once it is shown or the queued fitting runs; an
            // updated cell among the rows not shown then is kept for it. Inserted rows are the
            // list being filled: the rows shown stand for them.
            if (!inserted)
                m_missedCell.insert(column, widestOf(column, m_missedCell.value(column)));
            replan |= !hidden;
            continue;
        }
        const int before = m_widestCell.value(column);
        const int widest = widestOf(column, before);
        if (widest > before) {
            m_widestCell.insert(column, widest);
            replan = true;
        }
    }
    if (replan)
        plan();
}

void ColumnFitting::measureAnew()
{
    // Emptied or reset: the widest cells are those of the rows to come.
    m_widestCell.clear();
    m_missedCell.clear();
    m_covered.clear();
    plan();
}

void ColumnFitting::plan()
{
    // Queued: a page arrives as one row after another, all before the event loop runs.
    if (!m_planned) {
        m_planned = true;
        QTimer::singleShot(0, this, [this] { apply(); });
    }
}

int ColumnFitting::widestShownCell(int column) const
{
    // The rows in the viewport: a page of 500 rows costs the twenty or so the user sees.
    const QAbstractItemModel *model = m_view->model();
    const int rows = model->rowCount();
    if (rows == 0)
        return 0;
    const QModelIndex top = m_view->indexAt(QPoint(0, 0));
    const QModelIndex bottom = m_view->indexAt(QPoint(0, m_view->viewport()->height() - 1));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : rows - 1;
    int widest = 0;
    for (int row = first; row <= last; ++row)
        widest = qMax(widest, m_view->sizeHintForIndex(model->index(row, column)).width());
    return widest;
}

QVector<int> ColumnFitting::visibleColumns() const
{
    const QHeaderView *header = m_view->header();
    QVector<int> columns;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (column >= 0 && !header->isSectionHidden(column))
            columns.append(column);
    }
    return columns;
}

void ColumnFitting::apply()
{
    m_planned = false;
    if (m_released)
        return;
    const QVector<int> columns = visibleColumns();
    if (columns.isEmpty())
        return;
    QHeaderView *header = m_view->header();
    QHash<int, int> wanted; // beyond the fitted width, to show the whole text
    int used = 0;
    int cut = 0;
    for (const int column : columns) {
        if (!m_covered.contains(column)) {
            m_widestCell.insert(column, qMax(widestShownCell(column), m_missedCell.take(column)));
            m_covered.insert(column);
        }
        const int title = header->isHidden() ? 0 : header->sectionSizeHint(column);
        const int content = qMax(m_widestCell.value(column), title);
        const int fitted
            = qMax(m_fitted.value(column), qMin(ListViewSupport::kMaxFittedWidth, content));
        m_fitted.insert(column, fitted);
        used += fitted;
        if (column != columns.last() && content > fitted) {
            wanted.insert(column, content - fitted);
            cut += content - fitted;
        }
    }
    // Room the list has beyond the fitted widths goes first to the columns whose texts are
    // cut, in proportion to what each lacks; the last column stretches over the rest.
    const int spare = qMax(0, m_view->viewport()->width() - used);
    m_applying = true;
    for (const int column : columns) {
        int width = m_fitted.value(column);
        if (cut > 0 && wanted.contains(column))
            width += cut <= spare ? wanted.value(column)
                                  : int(qint64(wanted.value(column)) * spare / cut);
        if (width != m_view->columnWidth(column))
            m_view->setColumnWidth(column, width);
    }
    header->setStretchLastSection(true);
    m_applying = false;
}
