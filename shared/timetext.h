#pragma once

#include <QString>

// Clock readings and the time texts shown to the user. Any thread.

// The current local time as "yyyyMMddhhmmss".
QString currentTimestampText();

// Whole seconds since 1970-01-01 00:00 UTC.
qint64 currentSecsSinceEpoch();

// Seconds since 1970 as local "yyyy-MM-dd hh:mm:ss"; empty below 1000000000 and past the year 9999.
QString formatTimestamp(qint64 secsSinceEpoch);
