/*
 * Both digests hash the text's local 8-bit bytes and return lower-case hex: 32 characters for MD5
 * and 40 for SHA-1.
 */
#include "digesttext.h"

#include <QCryptographicHash>

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLocal8Bit(), QCryptographicHash::Md5).toHex());
}

QString sha1Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLocal8Bit(), QCryptographicHash::Sha1).toHex());
}
