#include "odbcconnectionstring.h"

namespace {
const char *const sqlAuthTemplate
    = "DRIVER={SQL Server};SERVER=localhost%1;DATABASE=%2;PORT=%3;UID=%4;PWD=%5;WSID=.";
const char *const windowsAuthTemplate
    = "DRIVER={SQL Server};SERVER=localhost%1;DATABASE=%2;PORT=%3;WSID=.;Trusted_connection=yes";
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

QString odbcConnectionStringSqlAuth(const QString &instancePart, const QString &database, int port,
    const QString &user, const QString &password)
{
    // One multi-argument arg() call, so a "%1" inside a value is never substituted again.
    return QString::fromLatin1(sqlAuthTemplate)
        .arg(odbcAttributeValue(instancePart), odbcAttributeValue(database), QString::number(port),
            odbcAttributeValue(user), odbcAttributeValue(password));
}

QString odbcConnectionStringWindowsAuth(
    const QString &instancePart, const QString &database, int port)
{
    return QString::fromLatin1(windowsAuthTemplate)
        .arg(odbcAttributeValue(instancePart), odbcAttributeValue(database), QString::number(port));
}
