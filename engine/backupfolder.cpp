#include "backupfolder.h"

#include "accounts.h"
#include "sockettable.h"
#include "sqlserverlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

namespace {

// Who may own the folders: root, the service's own user, and the SQL Server's account when it
// is a system account, whose own group may then have rights in the backup folder.
struct FolderOwners
{
    explicit FolderOwners(uid_t sqlServerUid)
    {
        sqlKnown = isSystemAccount(sqlServerUid) && accountOf(sqlServerUid, sqlServer);
    }
    bool trusted(const struct stat &status) const
    {
        return status.st_uid == 0 || status.st_uid == ::geteuid()
            || (sqlKnown && status.st_uid == sqlServer.uid);
    }

    // Root's own group is no SQL Server account's: only a system account brings its group.
    bool sqlKnown = false;
    Account sqlServer;
};

QString modeText(const struct stat &status)
{
    return QStringLiteral("mode %1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

QString ownerText(uid_t uid)
{
    Account account;
    return accountOf(uid, account)
        ? QStringLiteral("uid %1 (%2)").arg(uid).arg(QString::fromStdString(account.name))
        : QStringLiteral("uid %1").arg(uid);
}

QString untrustedOwner(const QByteArray &folder, const struct stat &status)
{
    return QStringLiteral("%1 belongs to %2, not to root or the SQL Server's account")
        .arg(QFile::decodeName(folder), ownerText(status.st_uid));
}

} // namespace

QString foldersAboveRefusal(const QByteArray &folder, uid_t sqlServerUid)
{
    const FolderOwners owners(sqlServerUid);
    struct stat status;
    for (QByteArray above = folder;; above = above.left(std::max(above.lastIndexOf('/'), 1))) {
        if (::lstat(above.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return QStringLiteral("%1 is not a folder").arg(QFile::decodeName(above));
        if (!owners.trusted(status))
            return untrustedOwner(above, status);
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
            return QStringLiteral("%1 may be written by others and has no sticky bit (%2)")
                .arg(QFile::decodeName(above), modeText(status));
        if (above == "/")
            return QString();
    }
}

QString backupFolderRefusal(const QString &path, uid_t sqlServerUid)
{
    if (path.isEmpty())
        return QStringLiteral("no folder is named");
    const FolderOwners owners(sqlServerUid);
    const QByteArray folder
        = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    char resolved[PATH_MAX];
    // A link anywhere on the way makes the real path differ from the cleaned one.
    if (!::realpath(folder.constData(), resolved) || folder != QByteArray(resolved))
        return QStringLiteral("%1 is a link or lies under one").arg(QFile::decodeName(folder));
    struct stat status;
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder").arg(QFile::decodeName(folder));
    if (!owners.trusted(status))
        return untrustedOwner(folder, status);
    // SQL Server writes a backup at its full size before the service can narrow its rights:
    // whoever may search the folder could read it meanwhile.
    if ((status.st_mode & S_IRWXO) != 0)
        return QStringLiteral("%1 may be read, searched or written by others (%2)")
            .arg(QFile::decodeName(folder), modeText(status));
    if ((status.st_mode & S_IRWXG) != 0
        && !(owners.sqlKnown && status.st_gid == owners.sqlServer.group))
        return QStringLiteral("%1 gives rights to its group %2, which is not the SQL Server "
                              "account's own (%3)")
            .arg(QFile::decodeName(folder), QString::number(status.st_gid), modeText(status));
    if (folder == "/")
        return QString();
    return foldersAboveRefusal(folder.left(std::max(folder.lastIndexOf('/'), 1)), sqlServerUid);
}

bool isSafeBackupFolderFor(const QString &path, uid_t sqlServerUid)
{
    return backupFolderRefusal(path, sqlServerUid).isEmpty();
}

QString backupFolderRefusalOnPort(const QString &path, int sqlServerPort)
{
    const std::optional<uid_t> account
        = sqlServerPort > 0 ? sqlServerAccountOnPort(sqlServerPort) : std::nullopt;
    return backupFolderRefusal(path, account.value_or(0));
}

bool isSafeBackupFolder(const QString &path, int sqlServerPort)
{
    return backupFolderRefusalOnPort(path, sqlServerPort).isEmpty();
}
