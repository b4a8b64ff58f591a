#pragma once

#include "progressbardelegate.h"

// The delegate of one list family: no editors, and a row height fixed by the first size
// request of the process (the height of the family's reference column), so that rows with
// icons or empty cells keep one height and uniform row heights stay cheap. Family is the
// derived class, which gives each family a cache of its own. GUI thread.
template<class Family, int ProgressColumn, int ReferenceColumn>
class ListDelegate : public ProgressBarDelegate
{
public:
    explicit ListDelegate(QWidget *parent)
        : ProgressBarDelegate(ProgressColumn, Qt::UserRole, parent)
    { }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (s_rowHeight < 0) {
            QModelIndex reference;
            if (index.model())
                reference = index.column() == ReferenceColumn
                    ? index
                    : index.sibling(index.row(), ReferenceColumn);
            s_rowHeight = QStyledItemDelegate::sizeHint(option, reference).height();
        }
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (size.height() < s_rowHeight)
            size.setHeight(s_rowHeight);
        return size;
    }

    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

    // -1 until the first size request.
    static int cachedRowHeight() { return s_rowHeight; }

private:
    static int s_rowHeight;
};

template<class Family, int ProgressColumn, int ReferenceColumn>
int ListDelegate<Family, ProgressColumn, ReferenceColumn>::s_rowHeight = -1;
