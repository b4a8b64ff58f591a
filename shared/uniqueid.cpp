/*
 * Concatenates the trimmed name's CRC-32, as a non-negative decimal except for the minimum, with
 * the trimmed name's MD5 text.
 */
#include "uniqueid.h"

#include "crc32.h"
#include "digesttext.h"

#include <limits>

QString makeUniqueId(const QString &name)
{
    const QString trimmed = name.trimmed();
    const qint32 crc = static_cast<qint32>(crc32(trimmed.toLocal8Bit()));
    // -2147483648 has no positive counterpart and keeps its sign.
    const qint32 magnitude = crc == std::numeric_limits<qint32>::min() ? crc : qAbs(crc);
    return QString::number(magnitude) + md5Hex(trimmed);
}
