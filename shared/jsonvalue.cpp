/*
 * Reads JSON values into fixed-width fields without ever failing: each reader checks the value's
 * kind and range and falls back to 0 or an empty text. storedAsInteger lets the integer readers
 * take an integer literal exactly instead of going through a double.
 */
#include "jsonvalue.h"

#include <QVariant>

#include <cmath>
#include <limits>

namespace {

// The parser keeps integral literals that fit 64 bits as integers; everything else is a double.
bool storedAsInteger(const QJsonValue &value, qint64 *integer)
{
    const QVariant variant = value.toVariant();
    if (variant.userType() != QMetaType::LongLong)
        return false;
    *integer = variant.toLongLong();
    return true;
}

// 2^63 as a double; every double below it and at or above -2^63 converts without overflow.
constexpr double twoTo63 = 9223372036854775808.0;

} // namespace

qint32 readJsonInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    qint64 integer = 0;
    if (storedAsInteger(value, &integer)) {
        // 2147483648 is integral but out of range, so it reads as 0 rather than as a wrapped
        // value.
        if (integer < std::numeric_limits<qint32>::min()
            || integer > std::numeric_limits<qint32>::max())
            return 0;
        return static_cast<qint32>(integer);
    }
    const double number = value.toDouble();
    // A fraction such as 3.5 gives 0 rather than being cut to 3.
    if (!std::isfinite(number) || std::floor(number) != number)
        return 0;
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(number);
}

qint64 readJsonInt64(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double: {
        qint64 integer = 0;
        if (storedAsInteger(value, &integer))
            return integer;
        // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The range test
        // then keeps the cast within qint64.
        const double rounded = std::round(value.toDouble());
        if (!std::isfinite(rounded) || rounded < -twoTo63 || rounded >= twoTo63)
            return 0;
        return static_cast<qint64>(rounded);
    }
    case QJsonValue::String: {
        bool ok = false;
        // Only base 10 is accepted: "42" gives 42, while "0x2A" and "4.2" give 0.
        const qint64 integer = value.toString().toLongLong(&ok, 10);
        return ok ? integer : 0;
    }
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    default:
        return 0;
    }
}

QString readJsonText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

QJsonValue writeJsonInt64(qint64 value)
{
    return QJsonValue(value);
}
