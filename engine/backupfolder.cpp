#include "backupfolder.h"

#include "peercredentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account of the SQL Server that listens on port here, with its own group.
bool sqlServerAccount(int port, uid_t &uid, gid_t &gid)
{
    if (port <= 0 || port > 65535 || !listenerUid(quint16(port), uid))
        return false;
    const passwd *entry = ::getpwuid(uid);
    if (!entry)
        return false;
    gid = entry->pw_gid;
    return true;
}

} // namespace

bool isSafeBackupFolder(const QString &path, int sqlServerPort)
{
    if (path.isEmpty())
        return false;
    uid_t sqlUser = 0;
    gid_t sqlGroup = 0;
    const bool sqlKnown = sqlServerAccount(sqlServerPort, sqlUser, sqlGroup);
    const auto trusted = [&](const struct stat &status) {
        return status.st_uid == 0 || status.st_uid == ::geteuid()
            || (sqlKnown && status.st_uid == sqlUser);
    };
    const QByteArray folder
        = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    char resolved[PATH_MAX];
    // A link anywhere on the way makes the real path differ from the cleaned one.
    if (!::realpath(folder.constData(), resolved) || folder != QByteArray(resolved))
        return false;
    struct stat status;
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || !trusted(status)
        || (status.st_mode & S_IWOTH) != 0)
        return false;
    if ((status.st_mode & S_IWGRP) != 0 && !(sqlKnown && status.st_gid == sqlGroup))
        return false;
    for (QByteArray above = folder; above != "/";) {
        const int slash = above.lastIndexOf('/');
        above = slash <= 0 ? QByteArray("/") : above.left(slash);
        if (::lstat(above.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || !trusted(status))
            return false;
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
            return false;
    }
    return true;
}
