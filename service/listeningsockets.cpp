#include "listeningsockets.h"

#include "peercredentials.h"

#include <QDebug>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The socket address of address:port; false for anything but an IPv4 or IPv6 address.
bool socketAddress(
    const QHostAddress &address, quint16 port, sockaddr_storage &at, socklen_t &length)
{
    at = sockaddr_storage {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&at);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *v4;
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&at);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof *v6;
        return true;
    }
    return false;
}

void closeAll(std::vector<int> &descriptors)
{
    for (const int fd : descriptors)
        ::close(fd);
    descriptors.clear();
}

// Sockets of ours alone listen at `at`: another one in the port's group (a socket of the same
// user that also shares its port, such as a second agent on the same port) would take some of
// the connections. Unknown when the table could not be read.
Checked<bool> listenersAreOurs(const sockaddr_storage &at, const std::vector<int> &ours)
{
    TcpEnd end;
    if (!tcpEndOf(reinterpret_cast<const sockaddr *>(&at), sizeof at, end))
        return Status::unknown("no TCP address");
    const Checked<std::vector<std::uint64_t>> inodes = listenerInodesAt(end);
    if (!inodes.ok())
        return inodes;
    std::vector<std::uint64_t> listening = inodes.value();
    std::vector<std::uint64_t> own;
    for (const int fd : ours) {
        struct stat status = {};
        if (::fstat(fd, &status) != 0)
            return Status::unknown(std::strerror(errno));
        own.push_back(std::uint64_t(status.st_ino));
    }
    std::sort(own.begin(), own.end());
    std::sort(listening.begin(), listening.end());
    return Checked<bool>::of(own == listening);
}

// The reason a listen failed, in Qt's words where Qt has them, as the log has always said it.
QString listenErrorText(int error)
{
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("The bound address is already in use");
    case EACCES:
        return QStringLiteral("The address is protected");
    case EADDRNOTAVAIL:
        return QStringLiteral("The address is not available");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

enum class Opened
{
    Listening,
    Failed, // errno says why
    NotShared // the port cannot be shared here, or who listens cannot be told: one socket will do
};

// `count` sockets listening at `at` with the long backlog, sharing the port when more than
// one. A port 0 in `at` is replaced by the one the kernel chose.
Opened openListeners(sockaddr_storage &at, socklen_t length, int count, std::vector<int> &opened)
{
    const int on = 1;
    // Closes what was opened, keeping errno's reason.
    const auto failed = [&opened] {
        const int error = errno;
        closeAll(opened);
        errno = error;
        return Opened::Failed;
    };
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return failed();
        opened.push_back(fd);
        // As Qt's own server does: a port whose last connections linger in TIME_WAIT is free.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (count > 1 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
            closeAll(opened);
            return Opened::NotShared;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&at), length) != 0
            || ::listen(fd, ListeningSockets::listenBacklog) != 0)
            return failed();
        // Replies of several segments would otherwise wait for the client's delayed ACK (about
        // 40 ms each); accepted sockets take the option from the listening one.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        socklen_t bound = length;
        if (i == 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &bound) != 0)
            return failed();
    }
    if (count == 1)
        return Opened::Listening;
    const Checked<bool> ours = listenersAreOurs(at, opened);
    if (ours.ok() && ours.value())
        return Opened::Listening;
    // Connections already queued at ours are reset: their clients connect again.
    closeAll(opened);
    if (!ours.ok())
        return Opened::NotShared;
    errno = EADDRINUSE;
    return Opened::Failed;
}

quint16 portOf(const sockaddr_storage &at)
{
    return ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(at).sin6_port
                                          : reinterpret_cast<const sockaddr_in &>(at).sin_port);
}

} // namespace

ListeningSockets::ListeningSockets(Handler handler, QObject *parent)
    : QObject(parent)
    , handler(std::move(handler))
{ }

ListeningSockets::~ListeningSockets()
{
    close();
}

Verdict<quint16> ListeningSockets::listen(const QHostAddress &address, quint16 port, int count)
{
    if (isListening())
        return Verdict<quint16>::refused(QStringLiteral("already listening"));
    sockaddr_storage at {};
    socklen_t length = 0;
    if (!socketAddress(address, port, at, length))
        return Verdict<quint16>::refused(
            QStringLiteral("%1 is no IP address").arg(address.toString()));
    std::vector<int> opened;
    Opened result = openListeners(at, length, count, opened);
    if (result == Opened::NotShared)
        result = openListeners(at, length, 1, opened);
    if (result != Opened::Listening)
        return Verdict<quint16>::refused(listenErrorText(errno));
    for (const int fd : opened) {
        Listener listener;
        listener.descriptor = fd;
        listener.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        listener.retry = new QTimer(this);
        listener.retry->setSingleShot(true);
        listeners.push_back(listener);
    }
    for (size_t i = 0; i < listeners.size(); ++i) {
        connect(listeners[i].notifier, &QSocketNotifier::activated, this,
            [this, i] { acceptFrom(listeners[i]); });
        connect(listeners[i].retry, &QTimer::timeout, this,
            [this, i] { listeners[i].notifier->setEnabled(true); });
    }
    boundPort = portOf(at);
    return Verdict<quint16>::of(boundPort);
}

void ListeningSockets::close()
{
    for (const Listener &listener : listeners) {
        delete listener.notifier;
        delete listener.retry;
        ::close(listener.descriptor);
    }
    listeners.clear();
    boundPort = 0;
}

int ListeningSockets::descriptor() const
{
    return listeners.empty() ? -1 : listeners.front().descriptor;
}

void ListeningSockets::acceptFrom(Listener &listener)
{
    const int fd = listener.descriptor;
    bool accepted = false;
    for (int tries = 0; tries < acceptsPerPass; ++tries) {
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            if (!accepted && listener.failing) {
                listener.failing = false;
                qInfo().noquote() << QStringLiteral("[INFO] local API: connections accepted again");
            }
            accepted = true;
            // May close the sockets, this one among them.
            handler(connection);
            if (!isListening() || listener.descriptor != fd)
                return;
            continue;
        }
        // Gone before it was taken: the next one.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            acceptFailed(listener, errno);
        break;
    }
}

void ListeningSockets::acceptFailed(Listener &listener, int error)
{
    listener.notifier->setEnabled(false);
    listener.retry->start(acceptRetryMs);
    if (listener.failing)
        return;
    listener.failing = true;
    qWarning().noquote() << QStringLiteral(
        "[WARN] local API: a connection could not be accepted (%1); accepting again in %2 ms")
                                .arg(QString::fromLocal8Bit(std::strerror(error)),
                                    QString::number(acceptRetryMs));
}
