#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// Whether the service may keep backups in a folder without another local user being able to
// redirect them. The service writes there as root; a user who can add or rename entries in
// the folder, or in a folder above it, can put a link where the next file will go. Any thread.

// True when the folder exists, is not a link and is not reached through one, and belongs to
// root, the service's own user or sqlServerUid when that is a system account: the owner of the
// SQL Server the service connects to (SQL Server on Linux writes its backups as its own
// account). Others have no rights in it at all (SQL Server writes a whole backup before the
// service can narrow its rights); its group has some only when it is that account's own group.
// Every folder above it must belong to one of those users too, and may be writable by others only
// with the sticky bit (as /tmp), which keeps them from renaming what is not theirs. A run passes
// the owner of the server end of its very connection (SqlServerLink::serverUid).
bool isSafeBackupFolderFor(const QString &path, uid_t sqlServerUid);
// Why isSafeBackupFolderFor refuses the folder, naming the folder and what is wrong with it
// ("/srv/b may be read, searched or written by others (mode 0755)"); empty when it passes.
QString backupFolderRefusal(const QString &path, uid_t sqlServerUid);
// Why the folders from `folder` (a cleaned absolute path) up to "/" could not lie above a backup
// folder: each must belong to one of the users above and be writable by others only with the
// sticky bit. Empty when they may.
QString foldersAboveRefusal(const QByteArray &folder, uid_t sqlServerUid);

// The same before any connection is made, with the account of the SQL Server the service would
// reach on sqlServerPort (sqlServerAccountOnPort); sqlServerPort 0: no SQL Server account.
bool isSafeBackupFolder(const QString &path, int sqlServerPort = 0);
QString backupFolderRefusalOnPort(const QString &path, int sqlServerPort);

// The owner of the listener that takes the service's connection to localhost:port: of the
// addresses localhost names, in order, the first whose listener belongs to root or to a system
// account, as a connection goes to it (SqlServerLink). None when no such listener is there or
// the table cannot be read.
std::optional<uid_t> sqlServerAccountOnPort(int port);

// What a refused folder is told as: "MSSQL本地备份路径不安全：…"; op 111 adds the refusal on a
// line of its own.
QString unsafeBackupFolderText();
