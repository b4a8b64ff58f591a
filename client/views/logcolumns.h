#pragma once

#include "backuplog.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

// The execution-log list's columns and list settings: what each cell of a BackupLog shows and
// sorts by, the JSON field each column orders the service's page by, and the header defaults.
// Stateless; any thread.
struct LogColumns
{
    using Item = BackupLog;

    static constexpr int count = 5;
    static constexpr int progressColumn = 5;
    static constexpr int referenceColumn = 3;
    static constexpr int filterKeyColumn = 1;
    static constexpr int fallbackColumn = -1;
    static constexpr bool hasColumnMenu = false;

    static QString title(int column);
    static QVariant headerAlignment(int column);
    static QString text(const BackupLog &item, int column);
    static QVariant sortValue(const BackupLog &item, int column);
    static QVariant toolTip(const BackupLog &item, int column);
    static QVariant alignment(int column);
    static QVariant decoration(const BackupLog &, int) { return QVariant(); }
    static bool isNumeric(int column);
    // The order field of a page request for column; empty outside the columns.
    static QString fieldName(int column);

    static QVector<int> hiddenByDefault() { return {}; }
    static QByteArray headerState();
    static void setHeaderState(const QByteArray &state);
};
