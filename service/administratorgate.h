#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <sys/types.h>

class QTcpSocket;
class QWebSocketServer;

// The listening TCP socket of the local API. A connection whose user the kernel cannot name is
// closed at once, before a byte of it is read. One of a user who is no administrator
// (isAdministrator) goes on to the WebSocket handshake marked as refused, so that the daemon can
// tell that user why it closes the connection; only administrators' connections are served.
// Refusals are logged once per user. Owned by the daemon; main thread only.
class AdministratorGate : public QTcpServer
{
public:
    // Hands every admitted connection to webSockets, which does the handshake and owns the
    // socket from then on.
    AdministratorGate(QWebSocketServer *webSockets, QObject *parent);

    // The reason a connection from peerPort was refused, taken once; empty when it was not.
    QString takeRefusal(quint16 peerPort);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QWebSocketServer *webSockets;
    QSet<uid_t> refusedUsers;
    // Refused connections on their way through the handshake, by their peer's port.
    QHash<quint16, QPair<QPointer<QTcpSocket>, QString>> refusals;
    bool refusedUnknownPeer = false;
};
