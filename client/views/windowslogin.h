#pragma once

#include <QString>

// Windows authentication (an integrated login) needs a Windows login that the SQL Server
// driver of this system cannot give: what the desk says where such a setting is saved or used.
inline QString windowsLoginUnavailableText()
{
    return QStringLiteral("Windows 身份验证在本系统上不可用,请选择 SQL Server 身份验证!");
}
