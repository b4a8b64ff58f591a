#include "administratorgate.h"

#include "administrators.h"
#include "peercredentials.h"
#include "refusedconnection.h"
#include "servicerefusal.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Two live TCP connections never share both ends, so these name one connection.
QString connectionKey(const QHostAddress &local, quint16 localPort, const QHostAddress &peer,
    quint16 peerPort)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(local.toString(), QString::number(localPort), peer.toString(),
            QString::number(peerPort));
}

QString connectionKey(const QAbstractSocket &socket)
{
    return connectionKey(
        socket.localAddress(), socket.localPort(), socket.peerAddress(), socket.peerPort());
}

void cut(QTcpSocket *socket)
{
    // One that never held a connection (it stood in for one cut as it was accepted) has
    // nothing to finish.
    if (socket->socketDescriptor() < 0) {
        delete socket;
        return;
    }
    socket->abort();
    socket->deleteLater();
}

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
// the connections. True when so; false with `unknown` set when the table could not be read.
bool listenersAreOurs(const sockaddr_storage &at, const std::vector<int> &ours, bool &unknown)
{
    TcpEnd end;
    unknown = !tcpEndOf(reinterpret_cast<const sockaddr *>(&at), sizeof at, end);
    if (unknown)
        return false;
    const Checked<std::vector<std::uint64_t>> inodes = listenerInodesAt(end);
    unknown = !inodes.ok();
    if (unknown)
        return false;
    std::vector<std::uint64_t> listening = inodes.value();
    std::vector<std::uint64_t> own;
    for (const int fd : ours) {
        struct stat status = {};
        if (::fstat(fd, &status) != 0) {
            unknown = true;
            return false;
        }
        own.push_back(std::uint64_t(status.st_ino));
    }
    std::sort(own.begin(), own.end());
    std::sort(listening.begin(), listening.end());
    return own == listening;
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
            || ::listen(fd, AdministratorGate::listenBacklog) != 0)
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
    bool unknown = false;
    if (listenersAreOurs(at, opened, unknown))
        return Opened::Listening;
    // Connections already queued at ours are reset: their clients connect again.
    closeAll(opened);
    if (unknown)
        return Opened::NotShared;
    errno = EADDRINUSE;
    return Opened::Failed;
}

} // namespace

// One more listening socket on the gate's port, judged by the gate.
class AdministratorGate::AcceptQueue : public QTcpServer
{
public:
    explicit AcceptQueue(AdministratorGate *gate)
        : QTcpServer(gate)
        , gate(gate)
    {
        setMaxPendingConnections(acceptsPerPass);
        connect(this, &QTcpServer::newConnection, gate, &AdministratorGate::queueHandOver);
    }

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        if (QTcpSocket *socket = gate->judge(socketDescriptor))
            addPendingConnection(socket);
    }

private:
    AdministratorGate *gate;
};

AdministratorGate::AdministratorGate(QWebSocketServer *webSockets, QObject *parent)
    : QTcpServer(parent)
    , webSockets(webSockets)
{
    // The server stops accepting once this many wait; handing them over later, in a pass of
    // their own, gives the rest of the event loop its turn between batches.
    setMaxPendingConnections(acceptsPerPass);
    connect(this, &QTcpServer::newConnection, this, &AdministratorGate::queueHandOver);
}

void AdministratorGate::queueHandOver()
{
    if (handOverQueued)
        return;
    handOverQueued = true;
    QMetaObject::invokeMethod(this, &AdministratorGate::handOverPending, Qt::QueuedConnection);
}

bool AdministratorGate::listenLocal(const QHostAddress &address, quint16 port)
{
    failure.clear();
    sockaddr_storage at {};
    socklen_t length = 0;
    if (isListening() || !socketAddress(address, port, at, length)) {
        failure = isListening() ? QStringLiteral("already listening")
                                : QStringLiteral("%1 is no IP address").arg(address.toString());
        return false;
    }
    std::vector<int> opened;
    Opened result = openListeners(at, length, acceptQueues, opened);
    if (result == Opened::NotShared)
        result = openListeners(at, length, 1, opened);
    if (result != Opened::Listening) {
        failure = listenErrorText(errno);
        return false;
    }
    // Each server owns the descriptor it took; those not taken are still ours to close.
    QVector<AcceptQueue *> queues;
    size_t taken = 0;
    if (setSocketDescriptor(opened.front())) {
        for (taken = 1; taken < opened.size(); ++taken) {
            auto *queue = new AcceptQueue(this);
            if (!queue->setSocketDescriptor(opened[taken])) {
                delete queue;
                break;
            }
            queues.append(queue);
        }
    }
    if (taken < opened.size()) {
        failure = QStringLiteral("the listening socket could not be taken");
        qDeleteAll(queues);
        close();
        for (size_t i = taken; i < opened.size(); ++i)
            ::close(opened[i]);
        return false;
    }
    siblings = queues;
    return true;
}

void AdministratorGate::stopListening()
{
    close();
    qDeleteAll(siblings);
    siblings.clear();
}

void AdministratorGate::incomingConnection(qintptr socketDescriptor)
{
    if (QTcpSocket *socket = judge(socketDescriptor))
        addPendingConnection(socket);
}

QTcpSocket *AdministratorGate::judge(qintptr socketDescriptor)
{
    Verdict verdict;
    const Checked<uid_t> peer = loopbackPeerUid(int(socketDescriptor));
    verdict.known = peer.ok();
    if (verdict.known)
        verdict.uid = peer.value();
    verdict.administrator = verdict.known && isAdministratorNow(verdict.uid);
    const bool held = !verdict.administrator && verdict.known && mayHold(verdict.uid);
    if (!verdict.administrator)
        logRefusal(verdict);
    if (!verdict.administrator && !held) {
        // Cut before anything of it is made, so that a flood of such connections costs little
        // more than their acceptance; an empty socket without a verdict stands in for it, so
        // that it counts against the pending limit too and the server's accept loop still
        // stops after a batch.
        ::close(int(socketDescriptor));
        return new QTcpSocket(this);
    }
    if (held) {
        // Nothing of a refused peer is worth more than a few kilobytes of kernel buffer.
        const int small = 4096;
        ::setsockopt(int(socketDescriptor), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ++refusedHeld[verdict.uid];
        ++refusedHeldCount;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        ::close(int(socketDescriptor));
        if (held)
            release(verdict.uid);
        return nullptr;
    }
    if (held)
        socket->setReadBufferSize(RefusedConnection::readLimitBytes);
    verdicts.insert(socket, verdict);
    // Counted against the pending limit, so that the server's accept loop stops after a batch.
    return socket;
}

void AdministratorGate::handOverPending()
{
    handOverQueued = false;
    // At most a batch waits at each queue: its server stops accepting at the pending limit.
    const auto handOver = [this](QTcpSocket *socket) {
        // No verdict reads as a peer nobody can name.
        const Verdict verdict = verdicts.take(socket);
        if (verdict.administrator)
            admit(socket);
        else if (verdict.known)
            hold(socket, verdict.uid);
        else
            cut(socket);
    };
    while (QTcpSocket *socket = nextPendingConnection())
        handOver(socket);
    for (AcceptQueue *queue : qAsConst(siblings)) {
        while (QTcpSocket *socket = queue->nextPendingConnection())
            handOver(socket);
    }
}

void AdministratorGate::admit(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->peerPort() == 0) {
        cut(socket);
        return;
    }
    // Idle clients must not take the descriptors a backup run and its record need.
    if (!makeRoomForAdministrator()) {
        if (!refusingAdministrators)
            qWarning() << "websocket client refused: fewer than" << descriptorReserve
                       << "file descriptors are left for backup runs";
        refusingAdministrators = true;
        cut(socket);
        return;
    }
    if (refusingAdministrators)
        qWarning() << "websocket clients accepted again";
    refusingAdministrators = false;
    const QString key = connectionKey(*socket);
    admitted.insert(key, socket);
    connect(socket, &QObject::destroyed, this, [this, key, socket] {
        const auto found = admitted.constFind(key);
        // By now the entry's pointer reads null; a newer connection at the same ends holds a
        // live one.
        if (found != admitted.constEnd() && (found->isNull() || found->data() == socket))
            admitted.remove(key);
    });
    webSockets->handleConnection(socket);
}

// Counted as held since its acceptance.
void AdministratorGate::hold(QTcpSocket *socket, uid_t uid)
{
    auto *refused = new RefusedConnection(
        socket, serviceRefusalReason(uint(uid), administratorsGroup()), this);
    refusedConnections.insert(refused);
    connect(refused, &QObject::destroyed, this, [this, refused, uid] {
        refusedConnections.remove(refused);
        release(uid);
    });
}

void AdministratorGate::release(uid_t uid)
{
    --refusedHeldCount;
    const auto found = refusedHeld.find(uid);
    if (found != refusedHeld.end() && --found.value() <= 0)
        refusedHeld.erase(found);
}

bool AdministratorGate::mayHold(uid_t uid) const
{
    return refusedHeldCount < refusedHeldInAll && refusedHeld.value(uid) < refusedHeldPerUser
        && descriptorsLeft() > descriptorReserve;
}

// What refused users hold never keeps an administrator out: those connections go first.
bool AdministratorGate::makeRoomForAdministrator()
{
    if (descriptorsLeft() > descriptorReserve)
        return true;
    const QSet<RefusedConnection *> refused = refusedConnections;
    for (RefusedConnection *connection : refused)
        connection->finish();
    return descriptorsLeft() > descriptorReserve;
}

// Descriptors are handed out lowest first, so the lowest free one tells how many are in use.
int AdministratorGate::descriptorsLeft() const
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return INT_MAX;
    // A copy of the listening socket, which is always open, at the lowest free number.
    const int probe = ::fcntl(int(socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (probe < 0)
        return errno == EMFILE ? 0 : INT_MAX;
    ::close(probe);
    return limit.rlim_cur > rlim_t(probe) ? int(qMin<rlim_t>(limit.rlim_cur - probe, INT_MAX)) : 0;
}

bool AdministratorGate::isAdministratorNow(uid_t uid)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 kept = qBound(refusalKeptMs,
        qint64(refusedSince.size()) * 1000 / refusalLookUpsPerSecond, refusalKeptLongestMs);
    const auto found = refusedSince.constFind(uid);
    if (found != refusedSince.constEnd() && now - *found >= 0 && now - *found < kept)
        return false;
    if (isAdministrator(uid)) {
        refusedSince.remove(uid);
        return true;
    }
    // The table is only a saving.
    if (refusedSince.size() >= refusalsKept)
        refusedSince.clear();
    refusedSince.insert(uid, now);
    return false;
}

// A refused client usually retries: one line per user is enough to see who knocked.
void AdministratorGate::logRefusal(const Verdict &verdict)
{
    if (!verdict.known) {
        if (refusedUnknownPeer)
            return;
        refusedUnknownPeer = true;
        qWarning().noquote() << QStringLiteral(
            "[WARN] local API connection refused: the user of the peer is unknown");
        return;
    }
    if (refusedUsers.contains(verdict.uid) || refusedUsersOverflowed)
        return;
    if (refusedUsers.size() >= refusedUsersLogged) {
        refusedUsersOverflowed = true;
        qWarning().noquote() << QStringLiteral(
            "[WARN] local API connections refused for more users; they are not named");
        return;
    }
    refusedUsers.insert(verdict.uid);
    qWarning().noquote()
        << QStringLiteral("[WARN] local API connection refused for uid %1: not root and not "
                          "in group %2")
               .arg(QString::number(verdict.uid), administratorsGroup());
}

bool AdministratorGate::takeAdmission(const QWebSocket *webSocket)
{
    if (!webSocket || webSocket->state() != QAbstractSocket::ConnectedState
        || webSocket->peerPort() == 0)
        return false;
    const QString key = connectionKey(webSocket->localAddress(), webSocket->localPort(),
        webSocket->peerAddress(), webSocket->peerPort());
    const QPointer<QTcpSocket> socket = admitted.take(key);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState
        || connectionKey(*socket) != key)
        return false;
    // Asked again now: a peer that went away since it was judged is no one we can name.
    const Checked<uid_t> peer = loopbackPeerUid(int(socket->socketDescriptor()));
    return peer.ok() && isAdministrator(peer.value());
}
