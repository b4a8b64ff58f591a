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

void cut(QTcpSocket *socket)
{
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
    if (!verdict.administrator) {
        // Nothing of a refused peer is worth more than a few kilobytes of kernel buffer.
        const int small = 4096;
        ::setsockopt(int(socketDescriptor), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        ::close(int(socketDescriptor));
        return;
    }
    if (!verdict.administrator)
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
        if (verdict.administrator) {
            admit(socket);
            continue;
        }
        logRefusal(verdict);
        if (!verdict.known)
            cut(socket);
        else
            refuse(socket, verdict.uid);
    }
}

void AdministratorGate::admit(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->peerPort() == 0) {
        cut(socket);
        return;
    }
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

void AdministratorGate::refuse(QTcpSocket *socket, uid_t uid)
{
    int &held = refusedHeld[uid];
    if (held >= refusedHeldPerUser) {
        cut(socket);
        return;
    }
    ++held;
    auto *refused = new RefusedConnection(
        socket, serviceRefusalReason(uint(uid), administratorsGroup()), this);
    connect(refused, &QObject::destroyed, this, [this, uid] {
        const auto found = refusedHeld.find(uid);
        if (found != refusedHeld.end() && --found.value() <= 0)
            refusedHeld.erase(found);
    });
}

bool AdministratorGate::isAdministratorNow(uid_t uid)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto found = refusedSince.constFind(uid);
    if (found != refusedSince.constEnd() && now - *found >= 0 && now - *found < refusalKeptMs)
        return false;
    if (isAdministrator(uid)) {
        refusedSince.remove(uid);
        return true;
    }
    // A machine has few users; the table never grows past them.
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
    if (refusedUsers.contains(verdict.uid))
        return;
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
