#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QVector>

#include <sys/types.h>

class QHostAddress;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class RefusedConnection;

// The listening TCP socket of the local API and the one place that decides who is served. Each
// accepted connection is judged once, by the user the kernel names as its peer: an
// administrator's goes on to the WebSocket server and is recorded as admitted, bound to that
// very connection; a user who is no administrator is told why by a RefusedConnection and never
// reaches the server; a peer nobody can name is closed unread. The daemon serves a WebSocket only
// when takeAdmission() finds its connection admitted. Accepts are paced so that a flood of
// connections cannot starve the event loop, and what refused users hold is bounded per user and
// in all, so that many users together cannot take the service from its administrators. Owned by
// the daemon; main thread only.
class AdministratorGate : public QTcpServer
{
public:
    // Connections accepted at each listening socket in one pass of the event loop before the
    // others get their turn.
    static constexpr int acceptsPerPass = 32;
    // Connections the kernel queues for us meanwhile; a small queue drops an administrator's
    // connection attempt under a flood, and the client retries only a second later.
    static constexpr int listenBacklog = 4096;
    // Listening sockets sharing the port, each with a queue of its own: the kernel caps one
    // queue at net.core.somaxconn (4096 on Debian 12), which refused users reconnecting at once
    // keep full, and then drops the attempts of an administrator too, who waits one, three or
    // seven seconds for the retries. The kernel spreads new connections over the queues.
    static constexpr int acceptQueues = 4;
    // Refused connections of one user held at once while they are told why; more are cut unread.
    static constexpr int refusedHeldPerUser = 8;
    // Refused connections held at once in all, whatever their users: each costs a socket, its
    // buffers and its time on the event loop, and users are cheap to come by (a user namespace
    // hands one user thousands). Beyond it they are cut unread.
    static constexpr int refusedHeldInAll = 64;
    // Descriptors kept free for backup runs, their records and uploads. A refused connection is
    // held only while it leaves this many free; an administrator's new connection is cut while
    // fewer are left once every held refused connection has been cut to make room.
    static constexpr int descriptorReserve = 256;
    // Users the log names as refused; past them one line says that more were refused.
    static constexpr int refusedUsersLogged = 64;
    // How long a user found to be no administrator is taken as such without a new look-up; with
    // many users refused, longer, so that their look-ups stay about this many a second (each
    // reads the user and group databases, dearer than the connection it judges), but never so
    // long that a user just added to the group waits more than a minute.
    static constexpr qint64 refusalKeptMs = 1000;
    static constexpr int refusalLookUpsPerSecond = 64;
    static constexpr qint64 refusalKeptLongestMs = 60000;
    // Users whose refusal is remembered; a subordinate-uid range holds 65536.
    static constexpr int refusalsKept = 65536;

    // Hands every admitted connection to webSockets, which does the handshake and owns the
    // socket from then on.
    AdministratorGate(QWebSocketServer *webSockets, QObject *parent);

    // Listens on address:port with the long backlogs; false with listenFailure() set on failure,
    // also when another socket than ours would take connections there.
    bool listenLocal(const QHostAddress &address, quint16 port);
    const QString &listenFailure() const { return failure; }
    // Closes every listening socket; connections already taken stay.
    void stopListening();

    // True only when the WebSocket runs over a connection this gate admitted, that connection is
    // still connected and its peer is still an administrator. An admission is taken once: any
    // later call for the same connection is false.
    bool takeAdmission(const QWebSocket *webSocket);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    class AcceptQueue;

    struct Verdict
    {
        bool known = false;
        bool administrator = false;
        uid_t uid = 0;
    };

    // The socket to queue for the hand-over: the connection, or an empty stand-in for one cut
    // at once; none when it could not be taken.
    QTcpSocket *judge(qintptr socketDescriptor);
    void queueHandOver();
    void handOverPending();
    void admit(QTcpSocket *socket);
    void hold(QTcpSocket *socket, uid_t uid);
    void release(uid_t uid);
    bool mayHold(uid_t uid) const;
    bool makeRoomForAdministrator();
    int descriptorsLeft() const;
    void logRefusal(const Verdict &verdict);
    bool isAdministratorNow(uid_t uid);

    QWebSocketServer *webSockets;
    // The listening sockets beside the gate's own, on the same address and port.
    QVector<AcceptQueue *> siblings;
    QString failure;
    bool handOverQueued = false;
    // Accepted connections waiting for their turn, with what the kernel said of their peer.
    QHash<QTcpSocket *, Verdict> verdicts;
    // Admitted connections on their way through the handshake, by both of their ends.
    QHash<QString, QPointer<QTcpSocket>> admitted;
    // Refused connections held, by user and in all; counted from their acceptance.
    QHash<uid_t, int> refusedHeld;
    int refusedHeldCount = 0;
    QSet<RefusedConnection *> refusedConnections;
    bool refusingAdministrators = false;
    // Users found to be no administrators, and when: a refused client that reconnects at once
    // is not looked up in the user and group files every time. Admissions are never cached.
    QHash<uid_t, qint64> refusedSince;
    QSet<uid_t> refusedUsers;
    bool refusedUsersOverflowed = false;
    bool refusedUnknownPeer = false;
};
