#pragma once

#include <QString>

// Making a missing backup folder as root without being led elsewhere: the folders on the way are
// opened one by one from "/" and none may be a link, so the folder is made exactly where the
// path says, whatever is renamed or linked meanwhile. Check the place first
// (isSafePlaceForBackupFolder). Any thread.

// Makes the last level of path (an absolute path whose parent exists); false when a folder on
// the way is a link or no folder, or the folder could not be made (something is there already).
bool makeBackupFolder(const QString &path);
