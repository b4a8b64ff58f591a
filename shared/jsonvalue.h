#pragma once

#include <QJsonValue>
#include <QString>

// The reading rules shared by every JSON record of the system. None of them fails: a
// missing key (an undefined value) or a value of the wrong kind reads as 0 or "".

// 32-bit fields: an integral JSON number inside the signed 32-bit range, else 0.
qint32 readJsonInt(const QJsonValue &value);

// 64-bit fields: a number (rounded to the nearest integer, halves away from zero), a string
// holding a decimal integer, or true (1); anything else, and numbers outside the signed 64-bit
// range, give 0.
qint64 readJsonInt64(const QJsonValue &value);

// Text fields: a JSON string unchanged, anything else the empty text.
QString readJsonText(const QJsonValue &value);

// Writes a 64-bit field. Qt 5.15's JSON writer prints every number as a double, so values
// beyond 2^53 lose their lowest bits on the way out; ids, sizes and times never get there.
QJsonValue writeJsonInt64(qint64 value);
