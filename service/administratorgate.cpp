#include "administratorgate.h"

#include "administrators.h"
#include "peercredentials.h"

#include <QDebug>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <unistd.h>

AdministratorGate::AdministratorGate(QWebSocketServer *webSockets, QObject *parent)
    : QTcpServer(parent)
    , webSockets(webSockets)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection())
            this->webSockets->handleConnection(socket);
    });
}

void AdministratorGate::incomingConnection(qintptr socketDescriptor)
{
    uid_t uid = 0;
    const bool known = loopbackPeerUid(int(socketDescriptor), uid);
    if (known && isAdministrator(uid)) {
        QTcpServer::incomingConnection(socketDescriptor);
        return;
    }
    const QString reason = QStringLiteral("uid %1 is not root and not in group %2")
                               .arg(QString::number(uid), administratorsGroup());
    // A refused client usually retries: one line per user is enough to see who knocked.
    if (!known && !refusedUnknownPeer) {
        refusedUnknownPeer = true;
        qWarning().noquote() << QStringLiteral(
            "[WARN] local API connection refused: the user of the peer is unknown");
    } else if (known && !refusedUsers.contains(uid)) {
        refusedUsers.insert(uid);
        qWarning().noquote()
            << QStringLiteral("[WARN] local API connection refused for uid %1: not root and not "
                              "in group %2")
                   .arg(QString::number(uid), administratorsGroup());
    }
    if (!known) {
        ::close(int(socketDescriptor));
        return;
    }
    // A user we can name is told why; the daemon closes the connection after the handshake.
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        ::close(int(socketDescriptor));
        return;
    }
    const quint16 peerPort = socket->peerPort();
    refusals.insert(peerPort, qMakePair(QPointer<QTcpSocket>(socket), reason));
    // A handshake that never completes leaves no entry behind.
    connect(socket, &QObject::destroyed, this, [this, peerPort] {
        const auto found = refusals.constFind(peerPort);
        if (found != refusals.constEnd() && found->first.isNull())
            refusals.remove(peerPort);
    });
    addPendingConnection(socket);
}

QString AdministratorGate::takeRefusal(quint16 peerPort)
{
    const auto found = refusals.find(peerPort);
    if (found == refusals.end() || found->first.isNull())
        return QString();
    const QString reason = found->second;
    refusals.erase(found);
    return reason;
}
