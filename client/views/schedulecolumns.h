#pragma once

#include "scheduleitem.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

// The schedule list's columns and list settings: what each cell of a ScheduleItem shows and
// sorts by, and the header defaults of the list. Stateless; GUI thread (the status icons).
struct ScheduleColumns
{
    using Item = ScheduleItem;

    static constexpr int count = 12;
    static constexpr int progressColumn = -1;
    static constexpr int referenceColumn = 3;
    static constexpr int filterKeyColumn = 3;
    // Shown again when a stored header state hides every column.
    static constexpr int fallbackColumn = 3;
    static constexpr bool hasColumnMenu = true;

    static QString title(int column);
    static QVariant headerAlignment(int column);
    static QString text(const ScheduleItem &item, int column);
    static QVariant sortValue(const ScheduleItem &item, int column);
    static QVariant toolTip(const ScheduleItem &item, int column);
    static QVariant alignment(int column);
    static QVariant decoration(const ScheduleItem &item, int column);
    // Compared as signed 64-bit integers before the tie-break ("状态" is compared as 1 or 0).
    static bool isNumeric(int column);

    static QVector<int> hiddenByDefault();
    static QByteArray headerState();
    static void setHeaderState(const QByteArray &state);
};
