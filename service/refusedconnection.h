#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// A connection of a user who may not use the local API, told why and cut. Its WebSocket
// handshake is answered here, by hand, so that nothing the peer sends after it is ever parsed
// or buffered beyond a few kilobytes: the kernel pushes back on a peer that keeps sending. The
// close frame (code 1008 with the reason) goes out when the peer's first frame begins, or after
// a moment: a client checks who answered its handshake before it sends, and a socket closed at
// once could not be told from a stranger's. Owns the socket and deletes itself when done. Main
// thread only.
class RefusedConnection : public QObject
{
public:
    // The longest handshake read, and all that is ever held of the peer's input.
    static constexpr int readLimitBytes = 8192;
    // How long the peer has for its handshake, and then for its first frame.
    static constexpr int waitMs = 2000;
    // How long the close frame and our end of the stream have to reach the peer before the
    // connection is cut.
    static constexpr int closeLingerMs = 500;

    RefusedConnection(QTcpSocket *socket, const QString &reason, QObject *parent);

    // Ends the connection at once, told or not; the object deletes itself later.
    void finish();

private:
    void readInput();
    void sendClose();

    QTcpSocket *socket;
    QString reason;
    QByteArray head;
    QTimer *deadline;
    bool upgraded = false;
    bool closing = false;
    bool finished = false;
};
