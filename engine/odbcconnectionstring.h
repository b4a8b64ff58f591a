#pragma once

#include <QString>

// Building ODBC connection strings for the local SQL Server. host: the numeric address the
// driver is to connect to; the instance part (empty, or a backslash and the instance) follows it
// in the server name, where the driver ignores it as a port is always given.

// An attribute value braced as a whole when it holds ";", "{", "}", "=" or begins or ends with
// a blank. Closing braces inside are kept as they are, which is what FreeTDS reads back.
QString odbcAttributeValue(const QString &value);

// FreeTDS ends a braced value at the first "};" and has no escape for it, so such a value
// would reach the server cut short.
bool isWritableOdbcValue(const QString &value);

// SQL Server authentication. Unlike the Windows template it carries no Trusted_connection:
// with it the driver drops UID/PWD and tries integrated login instead.
QString odbcConnectionStringSqlAuth(const QString &host, const QString &instancePart,
    const QString &database, int port, const QString &user, const QString &password);
QString odbcConnectionStringWindowsAuth(
    const QString &host, const QString &instancePart, const QString &database, int port);
