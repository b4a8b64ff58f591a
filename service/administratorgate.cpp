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
    ::close(int(socketDescriptor));
}
