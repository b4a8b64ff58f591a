#pragma once

#include "listmodel.h"

#include <QMutexLocker>
#include <QVector>

// A list model that owns its items (the log lines and backup records of one page) and finds
// them by their store id. A removed item is parked rather than destroyed, and destroyed at the
// next removal: a view may still be reading it while the removal is announced. Items still
// held or parked when the model goes are destroyed with it. T has a public 64-bit `id`.
// GUI thread; the locks only keep the indexes consistent if another thread ever reads them.
template<class T, class C>
class OwnedListModel : public ListModel<T, C>
{
public:
    OwnedListModel(QObject *parent, MainWindow *window)
        : ListModel<T, C>(parent, window)
    {
        this->m_indexLock = &m_idIndexLock;
    }

    ~OwnedListModel() override
    {
        qDeleteAll(this->m_rows);
        qDeleteAll(m_parked);
    }

    T *itemById(qint64 id) const
    {
        QMutexLocker locker(&m_idIndexLock);
        return m_idIndex.value(id, nullptr);
    }
    int parkedCount() const
    {
        QMutexLocker locker(&m_parkingLock);
        return m_parked.size();
    }

protected:
    // Takes ownership of item.
    void addOwned(T *item) { this->appendItem(item); }
    void removeOwned(T *item) { this->removeItem(item); }

    void removeById(qint64 id)
    {
        T *item = itemById(id);
        if (item)
            this->removeItem(item);
    }

    void removeByIdList(const QVector<qlonglong> &ids)
    {
        for (const qlonglong id : ids)
            removeById(id);
    }

    // Every held row leaves and the new ones come in, in their order, as one model reset; the
    // rows that left are parked.
    void replaceWith(const QVector<T *> &items)
    {
        park(this->resetItems(QList<T *>(items.begin(), items.end())));
    }

    void replaceWithCopies(const QVector<T> &values)
    {
        QVector<T *> items;
        items.reserve(values.size());
        for (const T &value : values)
            items.append(new T(value));
        replaceWith(items);
    }

    void indexAdded(T *item) override { m_idIndex.insert(item->id, item); }
    void indexRemoved(T *item) override
    {
        const auto found = m_idIndex.find(item->id);
        if (found != m_idIndex.end() && found.value() == item)
            m_idIndex.erase(found);
    }

    void itemRemoved(T *item) override { park({ item }); }

private:
    // Destroys the items parked before, whose removal has ended, and parks these.
    void park(const QList<T *> &items)
    {
        QMutexLocker locker(&m_parkingLock);
        qDeleteAll(m_parked);
        m_parked.clear();
        for (T *item : items) {
            item->id = 0;
            m_parked.append(item);
        }
    }

    QHash<qint64, T *> m_idIndex;
    mutable QMutex m_idIndexLock;
    QVector<T *> m_parked;
    mutable QMutex m_parkingLock;
};
