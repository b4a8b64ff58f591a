#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVector>

class QModelIndex;
class QTreeView;

// Fits the columns of a list that has no stored header state to their contents, within
// ListViewSupport::kMaxFittedWidth: the columns follow the rows, the values updates bring and
// the width of the list, until the user presses a section's edge (to drag it or to fit it by a
// double click). Room beyond the fitted widths goes to the columns whose texts are still cut;
// the last section stretches over the rest.
//
// A list filled or replaced (a page, the schedule list) is fitted once, from the rows it shows;
// after that only the cells that change are measured, as they change: the widest cell of each
// column is kept, so an update costs the cells of its row, not the rows of the list. A fitted
// width only grows; the widest cells are measured anew once the list has been emptied or
// reset. The user's press on a section's edge ends the fitting. A child of the view; GUI
// thread.
class ColumnFitting : public QObject
{
public:
    explicit ColumnFitting(QTreeView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cellsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, bool inserted);
    void measureAnew();
    void plan();
    void apply();
    void sectionResized(int column, int newSize);
    QVector<int> visibleColumns() const;
    int widestShownCell(int column) const;

    QTreeView *m_view;
    QObject *m_headerViewport = nullptr;
    bool m_planned = false;
    // The widths being set are the fitting's own.
    bool m_applying = false;
    bool m_released = false;
    // Per column: the fitted width (within the cap; it only grows, so a page of shorter texts
    // does not make the columns jump), and the widest cell measured since the list was last
    // empty.
    QHash<int, int> m_fitted;
    QHash<int, int> m_widestCell;
    // Columns whose widest cell covers the rows shown when it was fitted and every cell changed
    // since: a column hidden while cells changed has missed them, and is measured again once it
    // shows.
    QSet<int> m_covered;
    // Per column not covered: the widest cell an update brought meanwhile.
    QHash<int, int> m_missedCell;
};
