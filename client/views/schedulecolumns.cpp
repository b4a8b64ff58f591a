/*
 * Says what each of the 12 schedule-list columns shows, sorts by, aligns to and decorates with.
 * The name cell carries a running or stopped theme icon. Header state goes to and comes from
 * Preferences.
 */
#include "schedulecolumns.h"

#include "columntext.h"
#include "preferences.h"
#include "timetext.h"
#include "uithememanager.h"

#include <QIcon>

namespace {

// Returns an empty icon when there is no theme manager.
QIcon themeIcon(const QString &id)
{
    UIThemeManager *theme = UIThemeManager::instance();
    return theme ? theme->themeIcon(id, QString()) : QIcon();
}

} // namespace

QString ScheduleColumns::title(int column)
{
    static const char *const titles[count] = { "序号", "编码", "类型", "名称", "参数", "执行计划",
        "状态", "备注", "运行ID", "下次执行", "创建时间", "更新时间" };
    return column >= 0 && column < count ? QString::fromUtf8(titles[column]) : QString();
}

QVariant ScheduleColumns::headerAlignment(int column)
{
    // Columns 9 to 11, the three times, are right-aligned.
    return column >= 9 ? ColumnText::right() : ColumnText::left();
}

QString ScheduleColumns::text(const ScheduleItem &item, int column)
{
    switch (column) {
    case 0: return QString::number(item.index());
    // Only the first 8 characters are shown, but sorting goes by the full id.
    case 1: return item.uniqueId().left(8);
    case 2: return QString::number(item.type());
    case 3: return item.name();
    case 4: return item.params();
    case 5: return item.cronExpress();
    case 6: return item.runStatus() ? QStringLiteral("运行") : QStringLiteral("停止");
    case 7: return item.remark();
    case 8: return QString::number(item.runEntryId());
    case 9: return formatTimestamp(item.runNextTime());
    case 10: return formatTimestamp(item.createdTime());
    case 11: return formatTimestamp(item.updatedTime());
    default: return QString();
    }
}

QVariant ScheduleColumns::sortValue(const ScheduleItem &item, int column)
{
    switch (column) {
    case 0: return item.index();
    case 1: return item.uniqueId();
    case 2: return item.type();
    case 3: return item.name();
    case 4: return item.params();
    case 5: return item.cronExpress();
    // Running sorts as 1 and stopped as 0.
    case 6: return int(item.runStatus() ? 1 : 0);
    case 7: return item.remark();
    case 8: return item.runEntryId();
    case 9: return item.runNextTime();
    case 10: return item.createdTime();
    case 11: return item.updatedTime();
    default: return QVariant();
    }
}

QVariant ScheduleColumns::toolTip(const ScheduleItem &item, int column)
{
    switch (column) {
    // Only the index, type, name, parameters, cron expression and remark carry tooltips.
    case 0: case 2: case 3: case 4: case 5: case 7: return text(item, column);
    default: return QVariant();
    }
}

QVariant ScheduleColumns::alignment(int column)
{
    // Column 8, the run id, gets no alignment role.
    if (column < 0 || column >= count || column == 8)
        return QVariant();
    return column >= 9 ? ColumnText::right() : ColumnText::left();
}

QVariant ScheduleColumns::decoration(const ScheduleItem &item, int column)
{
    // Only the name column shows an icon.
    if (column != 3)
        return QVariant();
    // Looked up once each: the theme is fixed for the life of the process.
    static const QIcon running = themeIcon(QStringLiteral("running"));
    static const QIcon stopped = themeIcon(QStringLiteral("stop"));
    return item.runStatus() ? running : stopped;
}

bool ScheduleColumns::isNumeric(int column)
{
    return column == 0 || column == 6 || column == 10 || column == 11;
}

QVector<int> ScheduleColumns::hiddenByDefault()
{
    // The index, code, type and run id start hidden.
    return { 0, 1, 2, 8 };
}

QByteArray ScheduleColumns::headerState()
{
    Preferences *preferences = Preferences::instance();
    // Without Preferences the list gets an empty state and keeps its defaults.
    return preferences ? preferences->scheduleListHeaderState() : QByteArray();
}

void ScheduleColumns::setHeaderState(const QByteArray &state)
{
    if (Preferences *preferences = Preferences::instance())
        preferences->setScheduleListHeaderState(state);
}
