#include "timetext.h"

#include <QDateTime>

QString currentTimestampText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
}

qint64 currentSecsSinceEpoch()
{
    return QDateTime::currentSecsSinceEpoch();
}

QString formatTimestamp(qint64 secsSinceEpoch)
{
    // The upper bound keeps Qt's seconds-to-milliseconds step from overflowing on stray values.
    constexpr qint64 endOfYear9999 = 253402300799;
    if (secsSinceEpoch < 1000000000 || secsSinceEpoch > endOfYear9999)
        return QString();
    return QDateTime::fromSecsSinceEpoch(secsSinceEpoch)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
