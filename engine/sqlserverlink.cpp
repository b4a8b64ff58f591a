#include "sqlserverlink.h"

#include "loginserver.h"
#include "sockettable.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

const char quitSignal = 'q';
const char openedSignal = 'o';

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

QString endText(const sockaddr_storage &address)
{
    TcpEnd end;
    return tcpEndOf(reinterpret_cast<const sockaddr *>(&address), sizeof address, end)
        ? QString::fromStdString(tcpEndText(end))
        : QStringLiteral("?");
}

// Bytes on their way from one socket to the other.
struct Passage
{
    std::vector<char> bytes = std::vector<char>(65536);
    size_t start = 0;
    size_t end = 0;

    bool isEmpty() const { return start == end; }
};

// Reads what `from` holds into an empty passage; false at the end of the stream or an error.
bool fill(int from, Passage &passage)
{
    const ssize_t got = ::recv(from, passage.bytes.data(), passage.bytes.size(), 0);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    passage.start = 0;
    passage.end = size_t(got);
    return got > 0;
}

// Writes what the passage holds as far as `to` takes it; false on an error.
bool drain(int to, Passage &passage)
{
    while (!passage.isEmpty()) {
        const ssize_t sent = ::send(
            to, passage.bytes.data() + passage.start, passage.end - passage.start, MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        passage.start += size_t(sent);
    }
    return true;
}

} // namespace

QVector<sockaddr_storage> SqlServerLink::serverAddresses(int port)
{
    QVector<sockaddr_storage> addresses;
    if (port <= 0 || port > 65535)
        return addresses;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo("localhost", QByteArray::number(port).constData(), &hints, &found) != 0)
        return addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            || entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage address {};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        addresses.append(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

SqlServerLink::~SqlServerLink()
{
    if (relaying.joinable()) {
        while (::write(wakeWrite, &quitSignal, 1) < 0 && errno == EINTR) { }
        relaying.join();
    }
    for (int *fd : { &server, &listener, &driver, &wakeRead, &wakeWrite })
        closeDescriptor(*fd);
}

bool SqlServerLink::open(int port, int timeoutSeconds, QString &why)
{
    const QVector<sockaddr_storage> addresses = serverAddresses(port);
    if (addresses.isEmpty()) {
        why = port <= 0 || port > 65535 ? QStringLiteral("SQL Server port %1 is no port").arg(port)
                                        : QStringLiteral("localhost names no address");
        return false;
    }
    // Each address has a time-out of its own: one that never answers (a listener whose queue is
    // full drops the handshake) costs its own time, never the next address's. One that the
    // table names as someone else's is not tried at all.
    const long perAddressMs = long(qMax(timeoutSeconds, 1)) * 1000;
    QString refusal;
    QStringList failures;
    for (const sockaddr_storage &address : addresses) {
        const socklen_t length
            = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        const Status tried
            = mayTryServer(reinterpret_cast<const sockaddr *>(&address), length, "SQL Server");
        if (!tried.ok()) {
            if (refusal.isEmpty())
                refusal = QString::fromStdString(tried.reason());
            continue;
        }
        int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            failures << QStringLiteral("%1 %2").arg(
                endText(address), QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        const int error
            = connectWithin(fd, reinterpret_cast<const sockaddr *>(&address), length, perAddressMs);
        if (error != 0) {
            failures << QStringLiteral("%1 %2").arg(
                endText(address), QString::fromLocal8Bit(std::strerror(error)));
            closeDescriptor(fd);
            continue;
        }
        const Checked<uid_t> owner = mayCarryLogin(fd, "SQL Server");
        if (owner.ok()) {
            serverOwner = owner.value();
            server = fd;
            break;
        }
        if (refusal.isEmpty())
            refusal = QString::fromStdString(owner.reason());
        closeDescriptor(fd);
    }
    if (server < 0) {
        why = !refusal.isEmpty() ? refusal
                                 : QStringLiteral("SQL Server localhost:%1 does not answer (%2)")
                                       .arg(port)
                                       .arg(failures.join(QStringLiteral(", ")));
        return false;
    }
    setNoDelay(server);

    int pipe[2];
    sockaddr_in own {};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ownLength = sizeof own;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&own), &ownLength) != 0
        || ::pipe2(pipe, O_CLOEXEC) != 0) {
        why = QStringLiteral("no loopback port for the SQL Server connection: %1")
                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    wakeRead = pipe[0];
    wakeWrite = pipe[1];
    listeningPort = ntohs(own.sin_port);
    try {
        relaying = std::thread([this] { relay(); });
    } catch (const std::system_error &error) {
        why = QStringLiteral("the SQL Server connection could not be relayed: %1")
                  .arg(QString::fromLocal8Bit(error.what()));
        listeningPort = 0;
        return false;
    }
    return true;
}

bool SqlServerLink::driverOpened()
{
    if (relaying.joinable())
        while (::write(wakeWrite, &openedSignal, 1) < 0 && errno == EINTR) { }
    return driverTaken.load();
}

void SqlServerLink::accept()
{
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    const Checked<uid_t> owner = loopbackPeerUid(fd);
    if (driver < 0 && owner.ok() && owner.value() == ::geteuid()) {
        setNoDelay(fd);
        driver = fd;
        driverTaken.store(true);
        return;
    }
    ::close(fd);
}

void SqlServerLink::relay()
{
    Passage toServer;
    Passage toDriver;
    // What to wait for on one end: room for what waits to go to it, and its bytes while the
    // way on is clear. Nothing asked: left out, else a hang-up would be reported again and again.
    const auto watch = [](int fd, const Passage &from, const Passage &to) {
        const short events = short((from.isEmpty() ? POLLIN : 0) | (to.isEmpty() ? 0 : POLLOUT));
        return pollfd { events != 0 ? fd : -1, events, 0 };
    };
    for (;;) {
        pollfd watched[4]
            = { { wakeRead, POLLIN, 0 }, { listener, POLLIN, 0 }, { -1, 0, 0 }, { -1, 0, 0 } };
        if (driver >= 0) {
            watched[2] = watch(driver, toServer, toDriver);
            watched[3] = watch(server, toDriver, toServer);
        }
        if (::poll(watched, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents & POLLIN) {
            char signal = 0;
            if (::read(wakeRead, &signal, 1) != 1 || signal == quitSignal)
                break;
            // The driver's open has returned: its connection is in, no other may follow.
            closeDescriptor(listener);
            if (driver < 0)
                break;
            continue;
        }
        if (watched[1].revents != 0)
            accept();
        // A hang-up still lets the last bytes be read: the read then says the stream ended.
        const short readable = POLLIN | POLLHUP | POLLERR;
        if ((watched[2].revents & readable) && toServer.isEmpty() && !fill(driver, toServer))
            break;
        if ((watched[3].revents & readable) && toDriver.isEmpty() && !fill(server, toDriver))
            break;
        if (driver >= 0 && (!drain(server, toServer) || !drain(driver, toDriver)))
            break;
    }
    // Either end gone (or the watchdog's shutdown): the other learns it at once. The
    // descriptors stay open until the link ends, so the numbers are not reused meanwhile.
    if (driver >= 0)
        ::shutdown(driver, SHUT_RDWR);
    if (server >= 0)
        ::shutdown(server, SHUT_RDWR);
}
