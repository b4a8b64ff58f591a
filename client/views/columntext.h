#pragma once

#include <QVariant>

// Cell alignments shared by the three lists' column tables.
namespace ColumnText {

inline QVariant left()
{
    return int(Qt::AlignLeft | Qt::AlignVCenter);
}

inline QVariant right()
{
    return int(Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace ColumnText
