#pragma once

#include "backuprecordview.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

// The backup-record list's columns and list settings: what each cell of a BackupRecordView
// shows and sorts by, the JSON field each column orders the service's page by, and the header
// defaults. Stateless; any thread.
struct RecordColumns
{
    using Item = BackupRecordView;

    static constexpr int count = 25;
    static constexpr int progressColumn = 25;
    static constexpr int referenceColumn = 2;
    static constexpr int filterKeyColumn = 2;
    static constexpr int fallbackColumn = 2;
    static constexpr bool hasColumnMenu = true;

    static QString title(int column);
    static QVariant headerAlignment(int column);
    static QString text(const BackupRecordView &item, int column);
    static QVariant sortValue(const BackupRecordView &item, int column);
    static QVariant toolTip(const BackupRecordView &item, int column);
    static QVariant alignment(int column);
    static QVariant decoration(const BackupRecordView &, int) { return QVariant(); }
    static bool isNumeric(int column);
    static QString fieldName(int column);

    static QVector<int> hiddenByDefault() { return { 1, 5, 9, 19 }; }
    static QByteArray headerState();
    static void setHeaderState(const QByteArray &state);
};
