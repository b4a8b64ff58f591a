#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// Making a missing backup folder as root, before anything is made there and without being led
// elsewhere: the place is checked first, and the folders on the way are then opened one by one
// from "/", none of them a link, so the folder is made exactly where the path says whatever is
// renamed or linked meanwhile. Any thread.

// Whether a folder made at path by the service would pass isSafeBackupFolder: nothing is there
// yet, not even a link; its parent is reached without a link; and the parent and every folder
// above it are as isSafeBackupFolder asks of the folders above a backup folder. Of those that
// others may write in, only a sticky one of root's or of the service's own user is taken.
bool isSafePlaceForBackupFolder(const QString &path, int sqlServerPort);

// Makes the last level of path (its parent must exist), 0700, and gives it to sqlServerUid when
// that is a system account (the account of the SQL Server that writes there); false when a
// folder on the way is a link or no folder, or the folder could not be made (something is there
// already) or given (nothing is left then).
bool makeBackupFolder(const QString &path, std::optional<uid_t> sqlServerUid = std::nullopt);
