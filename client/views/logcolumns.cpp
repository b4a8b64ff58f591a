/*
 * Maps each of the five execution-log columns to its header title, cell text, sort key, tooltip,
 * alignment and page-request field name. It also reads and writes the list's header layout through
 * the shared preferences.
 */
#include "logcolumns.h"

#include "columntext.h"
#include "preferences.h"
#include "recordcodes.h"
#include "timetext.h"

QString LogColumns::title(int column)
{
    static const char *const titles[count] = { "序号", "级别", "日期", "日志", "错误" };
    // A column outside 0 to 4 gets an empty title. The titles are Chinese, so they are decoded as
    // UTF-8.
    return column >= 0 && column < count ? QString::fromUtf8(titles[column]) : QString();
}

QVariant LogColumns::headerAlignment(int)
{
    return ColumnText::left();
}

QString LogColumns::text(const BackupLog &item, int column)
{
    switch (column) {
    case 0: return QString::number(item.id);
    case 1: return logLevelText(item.level);
    case 2: return formatTimestamp(item.timestamp);
    case 3: return item.text;
    case 4: return item.error;
    default: return QString();
    }
}

QVariant LogColumns::sortValue(const BackupLog &item, int column)
{
    switch (column) {
    case 0: return item.id;
    // The level sorts by its stored value, not by the name logLevelText shows, so the order
    // follows the level numbers.
    case 1: return item.level;
    case 2: return item.timestamp;
    case 3: return item.text;
    case 4: return item.error;
    default: return QVariant();
    }
}

QVariant LogColumns::toolTip(const BackupLog &item, int column)
{
    // The tooltip repeats the full cell text, so a long "日志" or "错误" entry cut short in its cell
    // can still be read.
    return column >= 0 && column < count ? QVariant(text(item, column)) : QVariant();
}

QVariant LogColumns::alignment(int column)
{
    return column >= 0 && column < count ? ColumnText::left() : QVariant();
}

bool LogColumns::isNumeric(int column)
{
    // Columns 0 to 2 (id, level, timestamp) count as numeric, and the two text columns do not;
    // isNumeric(5) is false.
    return column >= 0 && column <= 2;
}

QString LogColumns::fieldName(int column)
{
    static const char *const names[count] = { "id", "level", "timestamp", "text", "error" };
    // The names are plain ASCII, so Latin-1 decoding is enough; column 2 gives "timestamp".
    return column >= 0 && column < count ? QString::fromLatin1(names[column]) : QString();
}

QByteArray LogColumns::headerState()
{
    Preferences *preferences = Preferences::instance();
    // Without a Preferences instance the state is empty, and setHeaderState then drops what it is
    // given.
    return preferences ? preferences->logListHeaderState() : QByteArray();
}

void LogColumns::setHeaderState(const QByteArray &state)
{
    if (Preferences *preferences = Preferences::instance())
        preferences->setLogListHeaderState(state);
}
