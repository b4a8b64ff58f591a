#pragma once

#include <QSortFilterProxyModel>

// The sort proxy of one list family: sorts by the raw values of role 256. The family's numeric
// columns compare as 64-bit integers, the others by the proxy's own comparison (numbers
// numerically, texts without case); equal cells fall back to column 0, so every order is
// total and stable across refreshes. Shows every source row that holds an item. Model is the
// family's list model. Owned by its view; GUI thread.
template<class Model>
class ListSortModel : public QSortFilterProxyModel
{
public:
    using Columns = typename Model::Columns;

    explicit ListSortModel(QObject *parent)
        : QSortFilterProxyModel(parent)
    {
        setSortRole(Qt::UserRole);
    }

    // True when left sorts before right (both source indexes of one column).
    bool compareItems(const QModelIndex &left, const QModelIndex &right) const
    {
        const int column = left.column();
        const QVariant l = left.data(Qt::UserRole);
        const QVariant r = right.data(Qt::UserRole);
        if (Columns::isNumeric(column)) {
            const qint64 a = l.toLongLong();
            const qint64 b = r.toLongLong();
            if (a != b)
                return a < b;
        } else if (l != r) {
            return QSortFilterProxyModel::lessThan(left, right);
        }
        if (column == 0)
            return false;
        return compareItems(left.sibling(left.row(), 0), right.sibling(right.row(), 0));
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        const auto *model = qobject_cast<const Model *>(sourceModel());
        return model && model->itemAt(model->index(sourceRow, 0, sourceParent))
            && QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }

    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        return compareItems(left, right);
    }
};
