#pragma once

#include <QSet>
#include <QTcpServer>

#include <sys/types.h>

class QWebSocketServer;

// The listening TCP socket of the local API. It lets a connection reach the WebSocket
// handshake only when the user on its other end is an administrator (isAdministrator); any
// other connection is closed at once, before a byte of it is read, and logged once per user.
// Owned by the daemon; main thread only.
class AdministratorGate : public QTcpServer
{
public:
    // Hands every admitted connection to webSockets, which does the handshake and owns the
    // socket from then on.
    AdministratorGate(QWebSocketServer *webSockets, QObject *parent);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QWebSocketServer *webSockets;
    QSet<uid_t> refusedUsers;
    bool refusedUnknownPeer = false;
};
