#include "backupfoldercreation.h"

#include "backupfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray cleanedPath(const QString &path)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

QByteArray parentOf(const QByteArray &folder)
{
    const int slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : folder.left(slash);
}

} // namespace

bool isSafePlaceForBackupFolder(const QString &path, int sqlServerPort)
{
    const QByteArray folder = cleanedPath(path);
    if (folder == "/")
        return false;
    struct stat status;
    if (::lstat(folder.constData(), &status) == 0 || errno != ENOENT)
        return false;
    char resolved[PATH_MAX];
    // A link anywhere on the way makes the real path differ from the cleaned one.
    QByteArray above = parentOf(folder);
    if (!::realpath(above.constData(), resolved) || above != QByteArray(resolved))
        return false;
    for (;; above = parentOf(above)) {
        if (::lstat(above.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
        // A folder no one else may write in is checked as a backup folder of its own would be:
        // it and everything above it, by the same rule.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return isSafeBackupFolder(QFile::decodeName(above), sqlServerPort);
        // Others may add entries here; the sticky bit keeps them from renaming ours.
        if ((status.st_mode & S_ISVTX) == 0
            || (status.st_uid != 0 && status.st_uid != ::geteuid()) || above == "/")
            return false;
    }
}

bool makeBackupFolder(const QString &path)
{
    const QList<QByteArray> names = cleanedPath(path).split('/');
    if (names.size() < 2 || names.last().isEmpty())
        return false;
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 1; folder >= 0 && i + 1 < names.size(); ++i) {
        const int next = ::openat(
            folder, names.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    // The mode a plain mkdir gives; the service's umask keeps it to its owner.
    const bool made = ::mkdirat(folder, names.last().constData(), 0777) == 0;
    ::close(folder);
    return made;
}
