/*
 * Inline functions that return the fixed JSON key texts, so that the sender and the receiver of
 * the local API spell each key the same way. The envelope keys are single letters, and the payload
 * and argument keys are whole words.
 */
#pragma once

#include <QString>

// Key texts of the local API's envelope, payload and handler arguments.
inline QString keyOperate()
{
    return QStringLiteral("o");
}
inline QString keyRequest()
{
    return QStringLiteral("r");
}
inline QString keyPayload()
{
    return QStringLiteral("p");
}
inline QString keyError()
{
    return QStringLiteral("e");
}
inline QString keyStatus()
{
    return QStringLiteral("status");
}
inline QString keyErrMsg()
{
    return QStringLiteral("errMsg");
}
inline QString keyData()
{
    return QStringLiteral("data");
}
inline QString keyId()
{
    return QStringLiteral("id");
}
inline QString keyName()
{
    return QStringLiteral("name");
}
inline QString keyUniqueId()
{
    return QStringLiteral("uniqueId");
}
