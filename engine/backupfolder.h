#pragma once

#include <QString>

// Whether the service may keep backups in a folder without another local user being able to
// redirect them. The service writes there as root; a user who can add or rename entries in
// the folder, or in a folder above it, can put a link where the next file will go. Any thread.

// True when the folder exists, is not a link and is not reached through one, belongs to root
// or to the service's own user, and no one else may write in it; every folder above it must
// belong to root or the service's user too, and may be writable by others only with the
// sticky bit (as /tmp), which keeps them from renaming what is not theirs.
bool isSafeBackupFolder(const QString &path);
