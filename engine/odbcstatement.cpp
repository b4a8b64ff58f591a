#include "odbcstatement.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>

int sqlServerTimeouts::backupStallBound()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORVANE_BACKUP_STALL_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : backupStallSeconds;
}

bool prepareWithTimeout(QSqlQuery &query, const QString &statement, int seconds, QString &error)
{
    // Qt's ODBC driver offers no statement time-out; its prepared statement hands out the ODBC
    // statement handle, which takes one before it runs.
    if (!query.prepare(statement)) {
        error = query.lastError().text();
        return false;
    }
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    // SQLHANDLE is a void pointer, and Qt registers it under that name.
    if (handle.isValid()
        && (qstrcmp(handle.typeName(), "SQLHANDLE") == 0
            || qstrcmp(handle.typeName(), "void*") == 0)) {
        SQLHANDLE statementHandle = *static_cast<const SQLHANDLE *>(handle.constData());
        if (statementHandle)
            SQLSetStmtAttr(statementHandle, SQL_ATTR_QUERY_TIMEOUT,
                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
    }
    return true;
}
