// The schedule editor's readers of a stored schedule expression. They are lenient on purpose:
// an expression in another form shows as well as it can and is rewritten in the editor's own
// form ("0 m h ? * days") when it is saved.

#include "scheduleitem.h"

#include <QStringList>

namespace {

// Up to four spaces between fields count as one separator; tabs do not separate.
QStringList cronFields(const QString &expression)
{
    QString text = expression.trimmed();
    text.replace(QLatin1String("  "), QLatin1String(" "));
    text.replace(QLatin1String("  "), QLatin1String(" "));
    return text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

// Field `which` (1 minute, 2 hour) when both are numbers; 0 otherwise.
int cronTimeField(const QString &expression, int which)
{
    const QStringList fields = cronFields(expression);
    if (fields.size() < 6)
        return 0;
    bool minuteOk = false;
    bool hourOk = false;
    const int minute = fields.at(1).toInt(&minuteOk, 10);
    const int hour = fields.at(2).toInt(&hourOk, 10);
    if (!minuteOk || !hourOk)
        return 0;
    return which == 1 ? minute : hour;
}

} // namespace

int ScheduleItem::cronHour() const
{
    return cronTimeField(m_cronExpress, 2);
}

int ScheduleItem::cronMinute() const
{
    return cronTimeField(m_cronExpress, 1);
}

bool ScheduleItem::runsOnWeekday(int day) const
{
    const QStringList fields = cronFields(m_cronExpress);
    if (fields.size() < 6)
        return false;
    const QString field = fields.at(5);
    if (field == QLatin1String("*") || field == QLatin1String("?"))
        return true;
    const QString number = QString::number(day);
    // A list is searched as text, so "1,3" gives Monday and Wednesday; ranges and day names
    // match no day.
    if (field.contains(QLatin1Char(',')))
        return field.contains(number);
    return field == number;
}
