#include "connectionsocket.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

int peerPortOf(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return -1;
}

} // namespace

quint64 connectionSocket::socketInode(int fd)
{
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 0;
    return quint64(status.st_ino);
}

QHash<int, quint64> connectionSocket::tcpSockets(int peerPort)
{
    QHash<int, quint64> sockets;
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok)
            continue;
        const quint64 inode = socketInode(fd);
        int type = 0;
        socklen_t length = sizeof type;
        if (inode == 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0
            || type != SOCK_STREAM)
            continue;
        const int port = peerPortOf(fd);
        if (port < 0 || (peerPort > 0 && port != peerPort))
            continue;
        sockets.insert(fd, inode);
    }
    return sockets;
}

int connectionSocket::newSocket(const QHash<int, quint64> &before, const QHash<int, quint64> &after)
{
    int found = -1;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value())
            continue;
        if (found >= 0)
            return -1;
        found = it.key();
    }
    return found;
}
