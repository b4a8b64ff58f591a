#pragma once

#include "refusedbudget.h"
#include "verdict.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <sys/types.h>

class ListeningSockets;
class QHostAddress;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class RefusedConnection;

// The one place that decides who is served by the local API, in front of its listening
// sockets. Each accepted connection is judged once, by the user the kernel names as its peer:
// an administrator's goes on to the WebSocket server and is recorded as admitted, bound to that
// very connection; a user who is no administrator is told why by a RefusedConnection and never
// reaches the server; a peer nobody can name, or a connection already ended, is closed unread.
// The daemon serves a WebSocket only when takeAdmission() finds its connection admitted. What
// refused users hold is bounded per user and in all (RefusedBudget), so that many users
// together cannot take the service from its administrators. Owned by the daemon; main thread
// only.
class AdministratorGate : public QObject
{
public:
    // Listening sockets sharing the port, each with a queue of its own (ListeningSockets).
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
    ~AdministratorGate() override;

    // Listens on address:port (ListeningSockets::listen) and returns the port.
    Verdict<quint16> listenLocal(const QHostAddress &address, quint16 port);
    quint16 serverPort() const;
    // Closes every listening socket; connections already taken stay.
    void stopListening();

    // The peer's uid when the WebSocket runs over a connection this gate admitted, that
    // connection is still connected and its peer is still an administrator; refused, unknown
    // or absent with the reason otherwise. An admission is taken once: any later call for the
    // same connection is refused.
    Verdict<uid_t> takeAdmission(const QWebSocket *webSocket);

private:
    void judge(int descriptor);
    void admit(int descriptor);
    void hold(int descriptor, uid_t uid);
    bool makeRoomForAdministrator();
    void logUnknownPeer();
    void logRefusal(uid_t uid);
    bool isAdministratorNow(uid_t uid);

    QWebSocketServer *webSockets;
    ListeningSockets *listening;
    RefusedBudget budget;
    // Admitted connections on their way through the handshake, by both of their ends.
    QHash<QString, QPointer<QTcpSocket>> admitted;
    QSet<RefusedConnection *> refusedConnections;
    bool refusingAdministrators = false;
    // Users found to be no administrators, and when: a refused client that reconnects at once
    // is not looked up in the user and group files every time. Admissions are never cached.
    QHash<uid_t, qint64> refusedSince;
    QSet<uid_t> refusedUsers;
    bool refusedUsersOverflowed = false;
    bool refusedUnknownPeer = false;
};
