#pragma once

#include <QString>

class QSqlQuery;

// Time-outs of the engine's SQL Server work. FreeTDS counts a time-out per wait for the server's
// next packet and starts it again with every packet that arrives, so each bounds how long the
// server may stay silent, not how long a statement may run.
namespace sqlServerTimeouts {
// The login: TCP connect, pre-login and login answers.
constexpr int loginSeconds = 15;
// The statements Qt's driver runs while it opens a connection, and the database list.
constexpr int querySeconds = 60;
// A BACKUP statement reports "n percent processed" every tenth of the database (STATS = 10) and
// sends nothing in between. Four hours covers a tenth of a 7 TB database written at 50 MB/s,
// more than the slowest real backup needs between two such messages.
constexpr int backupStallSeconds = 4 * 3600;
// The backup bound, or the test override in CORVANE_BACKUP_STALL_SECONDS.
int backupStallBound();
} // namespace sqlServerTimeouts

// Prepares the statement on the query and gives it a time-out of the given seconds. False with
// the driver's reason in `error` when the statement cannot be prepared.
bool prepareWithTimeout(QSqlQuery &query, const QString &statement, int seconds, QString &error);
