#include "administratorgate.h"

#include "administrators.h"
#include "listeningsockets.h"
#include "peercredentials.h"
#include "refusedconnection.h"
#include "servicerefusal.h"

#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <netinet/in.h>
#include <netinet/tcp.h>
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

// Whether the connection still stands as the kernel holds it: one reset, or closed by its
// peer, before we took it would be looked up for nothing (its peer is gone or going) and could
// never be served.
bool stillConnected(int descriptor)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    return ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
        && info.tcpi_state == TCP_ESTABLISHED;
}

// Ends a connection with a reset: an orderly close would leave its end in TIME_WAIT for a
// minute, tens of thousands of them under a flood, and cost the packets of both closes.
void cut(int descriptor)
{
    const linger atOnce { 1, 0 };
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &atOnce, sizeof atOnce);
    ::close(descriptor);
}

// A socket for the accepted descriptor, which it owns from then on; none (the descriptor
// closed) when Qt cannot take it.
QTcpSocket *socketOf(int descriptor, QObject *parent)
{
    auto *socket = new QTcpSocket(parent);
    if (socket->setSocketDescriptor(descriptor))
        return socket;
    delete socket;
    ::close(descriptor);
    return nullptr;
}

} // namespace

AdministratorGate::AdministratorGate(QWebSocketServer *webSockets, QObject *parent)
    : QObject(parent)
    , webSockets(webSockets)
    , listening(new ListeningSockets([this](int accepted) { judge(accepted); }, this))
    , budget(refusedHeldPerUser, refusedHeldInAll, descriptorReserve)
{ }

AdministratorGate::~AdministratorGate() = default;

Verdict<quint16> AdministratorGate::listenLocal(const QHostAddress &address, quint16 port)
{
    const Verdict<quint16> listened = listening->listen(address, port, acceptQueues);
    budget.setProbe(listening->descriptor());
    return listened;
}

quint16 AdministratorGate::serverPort() const
{
    return listening->port();
}

void AdministratorGate::stopListening()
{
    listening->close();
    budget.setProbe(-1);
}

void AdministratorGate::judge(int descriptor)
{
    // Cut before anything of it is made, so that a flood of such connections costs little more
    // than their acceptance.
    if (!stillConnected(descriptor)) {
        ::close(descriptor);
        return;
    }
    const Checked<uid_t> peer = loopbackPeerUid(descriptor);
    if (!peer.ok()) {
        logUnknownPeer();
        cut(descriptor);
        return;
    }
    const uid_t uid = peer.value();
    if (isAdministratorNow(uid)) {
        admit(descriptor);
        return;
    }
    logRefusal(uid);
    if (budget.acquire(uid))
        hold(descriptor, uid);
    else
        cut(descriptor);
}

void AdministratorGate::admit(int descriptor)
{
    QTcpSocket *socket = socketOf(descriptor, this);
    if (!socket)
        return;
    if (socket->state() != QAbstractSocket::ConnectedState || socket->peerPort() == 0) {
        delete socket;
        return;
    }
    // Idle clients must not take the descriptors a backup run and its record need.
    if (!makeRoomForAdministrator()) {
        if (!refusingAdministrators)
            qWarning() << "websocket client refused: fewer than" << descriptorReserve
                       << "file descriptors are left for backup runs";
        refusingAdministrators = true;
        delete socket;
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

// Holds a place of uid's in the budget, given back when the connection ends.
void AdministratorGate::hold(int descriptor, uid_t uid)
{
    // Nothing of a refused peer is worth more than a few kilobytes of kernel buffer.
    const int small = 4096;
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QTcpSocket *socket = socketOf(descriptor, this);
    if (!socket) {
        budget.release(uid);
        return;
    }
    socket->setReadBufferSize(RefusedConnection::readLimitBytes);
    auto *refused = new RefusedConnection(
        socket, serviceRefusalReason(uint(uid), administratorsGroup()), this);
    refusedConnections.insert(refused);
    connect(refused, &QObject::destroyed, this, [this, refused, uid] {
        refusedConnections.remove(refused);
        budget.release(uid);
    });
}

// What refused users hold never keeps an administrator out: those connections go first.
bool AdministratorGate::makeRoomForAdministrator()
{
    if (budget.reserveLeft())
        return true;
    const QSet<RefusedConnection *> refused = refusedConnections;
    for (RefusedConnection *connection : refused)
        connection->finish();
    return budget.reserveLeft();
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

void AdministratorGate::logUnknownPeer()
{
    if (refusedUnknownPeer)
        return;
    refusedUnknownPeer = true;
    qWarning().noquote() << QStringLiteral(
        "[WARN] local API connection refused: the user of the peer is unknown");
}

// A refused client usually retries: one line per user is enough to see who knocked.
void AdministratorGate::logRefusal(uid_t uid)
{
    if (refusedUsers.contains(uid) || refusedUsersOverflowed)
        return;
    if (refusedUsers.size() >= refusedUsersLogged) {
        refusedUsersOverflowed = true;
        qWarning().noquote() << QStringLiteral(
            "[WARN] local API connections refused for more users; they are not named");
        return;
    }
    refusedUsers.insert(uid);
    qWarning().noquote() << QStringLiteral(
        "[WARN] local API connection refused for uid %1: not root and not "
        "in group %2")
                                .arg(QString::number(uid), administratorsGroup());
}

Verdict<uid_t> AdministratorGate::takeAdmission(const QWebSocket *webSocket)
{
    if (!webSocket || webSocket->state() != QAbstractSocket::ConnectedState
        || webSocket->peerPort() == 0)
        return Verdict<uid_t>::absent(QStringLiteral("no connection"));
    const QString key = connectionKey(webSocket->localAddress(), webSocket->localPort(),
        webSocket->peerAddress(), webSocket->peerPort());
    const QPointer<QTcpSocket> socket = admitted.take(key);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState
        || connectionKey(*socket) != key)
        return Verdict<uid_t>::refused(QStringLiteral("not admitted by the gate"));
    // Asked again now: a peer that went away since it was judged is no one we can name.
    const Checked<uid_t> peer = loopbackPeerUid(int(socket->socketDescriptor()));
    if (!peer.ok())
        return Verdict<uid_t>::failed(peer);
    if (!isAdministrator(peer.value()))
        return Verdict<uid_t>::refused(
            serviceRefusalReason(uint(peer.value()), administratorsGroup()));
    return Verdict<uid_t>::of(peer.value());
}
