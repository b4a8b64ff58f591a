#include "backupfoldercreation.h"

#include "accounts.h"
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
            return foldersAboveRefusal(above, sqlServerAccountOnPort(sqlServerPort).value_or(0))
                .isEmpty();
        // Others may add entries here; the sticky bit keeps them from renaming ours.
        if ((status.st_mode & S_ISVTX) == 0
            || (status.st_uid != 0 && status.st_uid != ::geteuid()) || above == "/")
            return false;
    }
}

bool makeBackupFolder(const QString &path, std::optional<uid_t> sqlServerUid)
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
    // The service's umask keeps it to its owner; a SQL Server of its own account must write
    // there, so the folder is that account's, as the folder rule accepts it.
    const QByteArray name = names.last();
    bool made = ::mkdirat(folder, name.constData(), 0700) == 0;
    Account account;
    if (made && sqlServerUid && isSystemAccount(*sqlServerUid)
        && accountOf(*sqlServerUid, account)) {
        const int created
            = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made = created >= 0 && ::fchmod(created, 0700) == 0
            && ::fchown(created, account.uid, account.group) == 0;
        if (created >= 0)
            ::close(created);
        if (!made)
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    }
    ::close(folder);
    return made;
}
