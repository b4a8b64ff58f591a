#pragma once

#include <QByteArray>
#include <QString>

// Standard base64 through OpenSSL's base64 filter.

// Decodes base64 without line breaks into out; returns the number of bytes decoded (0 for an
// empty text or when the decoder reports an error). out holds exactly those bytes, followed
// by QByteArray's terminating zero byte.
int base64Decode(const QByteArray &text, QByteArray &out);

// Encodes length bytes from data; no line breaks unless withLineBreaks (the system never asks).
QString base64Encode(const char *data, int length, bool withLineBreaks);
