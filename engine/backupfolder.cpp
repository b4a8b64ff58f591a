#include "backupfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ownedByTheService(const struct stat &status)
{
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

} // namespace

bool isSafeBackupFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray folder
        = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    char resolved[PATH_MAX];
    // A link anywhere on the way makes the real path differ from the cleaned one.
    if (!::realpath(folder.constData(), resolved) || folder != QByteArray(resolved))
        return false;
    struct stat status;
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || !ownedByTheService(status) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    for (QByteArray above = folder; above != "/";) {
        const int slash = above.lastIndexOf('/');
        above = slash <= 0 ? QByteArray("/") : above.left(slash);
        if (::lstat(above.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || !ownedByTheService(status))
            return false;
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
            return false;
    }
    return true;
}
