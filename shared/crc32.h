#pragma once

#include <QByteArray>

// CRC-32 of IEEE 802.3 and zlib (reflected polynomial 0xEDB88320); 0 for no bytes.
quint32 crc32(const QByteArray &bytes);
