#include "backupfolder.h"

#include "peercredentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QList>

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The first user id of the login range, as the system's account tools read it.
uid_t firstLoginUid()
{
    QFile defs(QStringLiteral("/etc/login.defs"));
    if (defs.open(QIODevice::ReadOnly)) {
        for (QByteArray line = defs.readLine(); !line.isEmpty(); line = defs.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool ok = false;
            const uint first = fields.size() >= 2 && fields.at(0) == "UID_MIN"
                ? fields.at(1).toUInt(&ok)
                : 0;
            if (ok && first > 0)
                return uid_t(first);
        }
    }
    return 1000;
}

// An account made for a service: below the login range, and not the stand-in for unmapped users.
bool isSystemAccount(uid_t uid, const passwd &entry)
{
    return uid != 0 && uid < firstLoginUid() && uid != uid_t(65534)
        && qstrcmp(entry.pw_name, "nobody") != 0;
}

// The settings reach SQL Server at localhost; a listener on any address answers there too.
bool answersLocalhost(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return ipv4 == 0 || ipv4 == 0x7F000001u;
    return address == QHostAddress::AnyIPv6 || address == QHostAddress::LocalHostIPv6;
}

// The account of the SQL Server that the settings connect to on port, with its own group: the
// one user that listens on the port where the settings reach it. Any other user listening on
// that port, on any address, might be the one a backup reaches, so then no account is trusted;
// and only a system account, which no local user can listen as, is.
bool sqlServerAccount(int port, uid_t &uid, gid_t &gid)
{
    QList<TcpListener> listeners;
    if (port <= 0 || port > 65535 || !listenersOn(quint16(port), listeners)
        || listeners.isEmpty())
        return false;
    bool reached = false;
    for (const TcpListener &listener : qAsConst(listeners)) {
        if (listener.uid != listeners.first().uid)
            return false;
        reached = reached || answersLocalhost(listener.address);
    }
    if (!reached)
        return false;
    uid = listeners.first().uid;
    // Runs and requests check folders on threads of their own.
    passwd storage {};
    passwd *entry = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &storage, buffer.data(), buffer.size(), &entry) != 0 || !entry
        || !isSystemAccount(uid, *entry))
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
