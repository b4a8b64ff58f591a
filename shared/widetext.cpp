/*
 * Converts between UTF-8 bytes and std::wstring by way of QString.
 */
#include "widetext.h"

#include <QString>

std::wstring utf8ToWide(const QByteArray &utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}

QByteArray wideToUtf8(const std::wstring &wide)
{
    return QString::fromStdWString(wide).toUtf8();
}
