#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QMutex>

class MainWindow;

// What a list's sort proxy asks of the model whatever the item type.
class ListModelBase : public QAbstractListModel
{
public:
    ListModelBase(QObject *parent, MainWindow *window)
        : QAbstractListModel(parent)
        , m_window(window)
    { }

    virtual bool hasItemAt(int row) const = 0;
    MainWindow *window() const { return m_window; }

private:
    MainWindow *m_window;
};

// The common list model: item pointers in row order with a row index over them; the columns
// (texts, raw sort values, tooltips, alignments, icons) come from the family's Columns table.
// Roles 256 and 257 give the raw value the sort proxy compares. Rows change through appendItem
// and removeItem, one announced row at a time, or all at once through resetItems. Whether it
// owns the items is the derived class's affair. GUI thread.
template<class T, class C>
class ListModel : public ListModelBase
{
public:
    using Item = T;
    using Columns = C;

    using ListModelBase::ListModelBase;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows.size();
    }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : C::count;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const T *item = itemAt(index);
        if (!item)
            return QVariant();
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole: return C::text(*item, column);
        case Qt::DecorationRole: return C::decoration(*item, column);
        case Qt::ToolTipRole: return C::toolTip(*item, column);
        case Qt::TextAlignmentRole: return C::alignment(column);
        case Qt::UserRole:
        case Qt::UserRole + 1: return C::sortValue(*item, column);
        default: return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return QVariant();
        if (role == Qt::DisplayRole)
            return C::title(section);
        if (role == Qt::TextAlignmentRole) {
            if (section >= C::count)
                return QAbstractListModel::headerData(section, orientation, role);
            return C::headerAlignment(section);
        }
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
    }

    // The item of index's row, or none (also for an index of another model).
    T *itemAt(const QModelIndex &index) const
    {
        if (!index.isValid() || index.model() != this)
            return nullptr;
        return itemAtRow(index.row());
    }
    T *itemAtRow(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr; }
    bool hasItemAt(int row) const override { return itemAtRow(row) != nullptr; }
    // -1 when the model does not hold item.
    int rowOf(const T *item) const { return m_rowIndex.value(const_cast<T *>(item), -1); }

    static QString displayText(const T &item, int column) { return C::text(item, column); }
    static QVariant sortValue(const T &item, int column) { return C::sortValue(item, column); }

protected:
    // Hooks of the owning models, run under the index lock (when there is one).
    virtual void indexAdded(T *) { }
    virtual void indexRemoved(T *) { }
    // After the row has left the indexes, outside the index lock, before the removal ends.
    virtual void itemRemoved(T *) { }

    void appendItem(T *item)
    {
        const int row = m_rows.size();
        beginInsertRows(QModelIndex(), row, row);
        lockIndex();
        m_rows.append(item);
        m_rowIndex.insert(item, row);
        indexAdded(item);
        unlockIndex();
        endInsertRows();
    }

    // False, announcing nothing, when the model does not hold item.
    bool removeItem(T *item)
    {
        const auto found = m_rowIndex.constFind(item);
        if (found == m_rowIndex.constEnd())
            return false;
        const int row = found.value();
        beginRemoveRows(QModelIndex(), row, row);
        lockIndex();
        m_rows.removeAt(row);
        indexRemoved(item);
        m_rowIndex.remove(item);
        for (auto it = m_rowIndex.begin(); it != m_rowIndex.end(); ++it) {
            if (it.value() > row)
                --it.value();
        }
        unlockIndex();
        itemRemoved(item);
        endRemoveRows();
        return true;
    }

    // Every held row leaves and items come in, in their order, as one reset of the model: a
    // page replaced costs one re-sort of the proxy and one layout of the view, not a removal
    // and an insertion per row. Returns the rows that left (indexRemoved ran for each).
    QList<T *> resetItems(const QList<T *> &items)
    {
        beginResetModel();
        lockIndex();
        QList<T *> left;
        left.swap(m_rows);
        for (T *item : qAsConst(left))
            indexRemoved(item);
        m_rowIndex.clear();
        m_rows = items;
        m_rowIndex.reserve(items.size());
        for (int row = 0; row < items.size(); ++row) {
            m_rowIndex.insert(items.at(row), row);
            indexAdded(items.at(row));
        }
        unlockIndex();
        endResetModel();
        return left;
    }

    // The owning models guard their indexes with a lock; the schedule model has none.
    QMutex *m_indexLock = nullptr;
    QList<T *> m_rows;
    QHash<T *, int> m_rowIndex;

private:
    void lockIndex()
    {
        if (m_indexLock)
            m_indexLock->lock();
    }
    void unlockIndex()
    {
        if (m_indexLock)
            m_indexLock->unlock();
    }
};
