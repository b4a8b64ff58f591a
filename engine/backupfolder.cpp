#include "backupfolder.h"

#include "accounts.h"
#include "sockettable.h"
#include "sqlserverlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

std::optional<uid_t> sqlServerAccountOnPort(int port)
{
    for (const sockaddr_storage &address : SqlServerLink::serverAddresses(port)) {
        TcpEnd end;
        if (!tcpEndOf(reinterpret_cast<const sockaddr *>(&address), sizeof address, end))
            continue;
        // A listener of another user, or one the table does not name, is passed by as a
        // connection passes it by.
        const Checked<uid_t> owner = listenerOwner(end);
        if (owner.ok() && mayServeLogins(owner.value()))
            return owner.value();
    }
    return std::nullopt;
}

QString unsafeBackupFolderText()
{
    return QStringLiteral("MSSQL本地备份路径不安全：不能是链接，且只能由管理员写入");
}

bool isSafeBackupFolder(const QString &path, int sqlServerPort)
{
    const std::optional<uid_t> account
        = sqlServerPort > 0 ? sqlServerAccountOnPort(sqlServerPort) : std::nullopt;
    return isSafeBackupFolderFor(path, account.value_or(0));
}

bool isSafeBackupFolderFor(const QString &path, uid_t sqlServerUid)
{
    if (path.isEmpty())
        return false;
    // Root's own group is no SQL Server account's: only a system account brings its group.
    Account sqlServer;
    const bool sqlKnown = isSystemAccount(sqlServerUid) && accountOf(sqlServerUid, sqlServer);
    const auto trusted = [&](const struct stat &status) {
        return status.st_uid == 0 || status.st_uid == ::geteuid()
            || (sqlKnown && status.st_uid == sqlServer.uid);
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
    if ((status.st_mode & S_IWGRP) != 0 && !(sqlKnown && status.st_gid == sqlServer.group))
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
