#pragma once

#include <QString>

// Whether the service may keep backups in a folder without another local user being able to
// redirect them. The service writes there as root; a user who can add or rename entries in
// the folder, or in a folder above it, can put a link where the next file will go. Any thread.

// True when the folder exists, is not a link and is not reached through one, and belongs to
// root, the service's own user or the account of the SQL Server that listens on sqlServerPort of
// this machine (SQL Server on Linux writes its backups as its own account). That account counts
// only when it is a system account, listens where the settings connect (localhost or any
// address) and is the only user listening on the port at all. No one may write in
// it but its owner and, when the folder's group is that SQL Server account's own group, that
// group; it is never writable by everyone. Every folder above it must belong to one of those
// users too, and may be writable by others only with the sticky bit (as /tmp), which keeps them
// from renaming what is not theirs. sqlServerPort 0: no SQL Server account is trusted.
bool isSafeBackupFolder(const QString &path, int sqlServerPort = 0);
