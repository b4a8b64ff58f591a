#pragma once

#include <QString>

// Digests of short texts, taken over the text's local 8-bit encoding (UTF-8 in both programs),
// as lower-case hexadecimal.
QString md5Hex(const QString &text);
QString sha1Hex(const QString &text);
