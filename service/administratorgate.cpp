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

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace

AdministratorGate::AdministratorGate(QWebSocketServer *webSockets, QObject *parent)
    : QTcpServer(parent)
    , webSockets(webSockets)
{
    // The server stops accepting once this many wait; handing them over later, in a pass of
    // their own, gives the rest of the event loop its turn between batches.
    setMaxPendingConnections(acceptsPerPass);
    connect(this, &QTcpServer::newConnection, this, [this] {
        if (handOverQueued)
            return;
        handOverQueued = true;
        QMetaObject::invokeMethod(this, &AdministratorGate::handOverPending, Qt::QueuedConnection);
    });
}

bool AdministratorGate::listenLocal(const QHostAddress &address, quint16 port)
{
    if (!listen(address, port))
        return false;
    const int descriptor = int(socketDescriptor());
    // Qt listens with a queue of 50; Linux takes a second listen() as a new queue length.
    ::listen(descriptor, listenBacklog);
    // Replies of several segments would otherwise wait for the client's delayed ACK (about 40 ms
    // each); accepted sockets take the option from the listening one.
    const int noDelay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    return true;
}

void AdministratorGate::incomingConnection(qintptr socketDescriptor)
{
    Verdict verdict;
    verdict.known = loopbackPeerUid(int(socketDescriptor), verdict.uid);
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
        addPendingConnection(new QTcpSocket(this));
        return;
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
        return;
    }
    if (held)
        socket->setReadBufferSize(RefusedConnection::readLimitBytes);
    verdicts.insert(socket, verdict);
    // Counted against the pending limit, so that the server's accept loop stops after a batch.
    addPendingConnection(socket);
}

void AdministratorGate::handOverPending()
{
    handOverQueued = false;
    // At most a batch waits: the server stops accepting at the pending limit.
    while (QTcpSocket *socket = nextPendingConnection()) {
        // No verdict reads as a peer nobody can name.
        const Verdict verdict = verdicts.take(socket);
        if (verdict.administrator)
            admit(socket);
        else if (verdict.known)
            hold(socket, verdict.uid);
        else
            cut(socket);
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
    uid_t uid = 0;
    return loopbackPeerUid(int(socket->socketDescriptor()), uid) && isAdministrator(uid);
}
