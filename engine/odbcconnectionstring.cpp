#include "odbcconnectionstring.h"

namespace {
const char *const sqlAuthTemplate
    = "DRIVER={SQL Server};SERVER=%1;DATABASE=%2;PORT=%3;UID=%4;PWD=%5;WSID=.";
const char *const windowsAuthTemplate
    = "DRIVER={SQL Server};SERVER=%1;DATABASE=%2;PORT=%3;WSID=.;Trusted_connection=yes";

// The whole server name is one attribute value: braced only around the instance, a ";" in
// it would still end the value and start attributes of the instance's own.
QString serverValue(const QString &host, const QString &instancePart)
{
    return odbcAttributeValue(host + instancePart);
}
} // namespace

QString odbcAttributeValue(const QString &value)
{
    const bool needsBraces = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{'))
        || value.contains(QLatin1Char('}')) || value.contains(QLatin1Char('='))
        || value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    if (!needsBraces)
        return value;
    // No "}}" doubling: FreeTDS takes a braced value up to the first "};" and does not undo
    // the doubling, so a doubled brace would reach the server as two. Values holding "};"
    // are refused by the settings check instead.
    return QLatin1Char('{') + value + QLatin1Char('}');
}

bool isWritableOdbcValue(const QString &value)
{
    return !value.contains(QLatin1String("};"));
}

QString odbcConnectionStringSqlAuth(const QString &host, const QString &instancePart,
    const QString &database, int port, const QString &user, const QString &password)
{
    // One multi-argument arg() call, so a "%1" inside a value is never substituted again.
    return QString::fromLatin1(sqlAuthTemplate)
        .arg(serverValue(host, instancePart), odbcAttributeValue(database), QString::number(port),
            odbcAttributeValue(user), odbcAttributeValue(password));
}

QString odbcConnectionStringWindowsAuth(
    const QString &host, const QString &instancePart, const QString &database, int port)
{
    return QString::fromLatin1(windowsAuthTemplate)
        .arg(serverValue(host, instancePart), odbcAttributeValue(database), QString::number(port));
}
