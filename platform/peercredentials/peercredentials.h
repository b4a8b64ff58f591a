#pragma once

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

#include <sys/types.h>


// The user on the other end of a loopback TCP connection, as the kernel records it. A TCP
// socket carries no credentials of its peer, but on loopback the peer's own socket lives in
// this kernel: it is the one whose local end is our peer address and whose remote end is our
// local address, and its owner is the user that created it. Read through sock_diag, or from
// /proc/net/tcp and tcp6 where sock_diag is not available. Any thread.

// The owner of the peer socket of the connected socket descriptor; the service asks it of its
// clients, the desktop client of its server. False when the connection
// is not a TCP connection on this machine, or its peer is gone, no longer a full socket or
// held by no process any more (such a socket would read as owned by root).
bool loopbackPeerUid(int socketDescriptor, uid_t &uid);

// The same read from /proc/net/tcp and tcp6 alone: the way taken where sock_diag is missing.
bool loopbackPeerUidFromProcTable(int socketDescriptor, uid_t &uid);

// The same for a connection given by its two ends, as a socket that hides its descriptor
// (QWebSocket) reports them.
bool loopbackPeerUid(const QHostAddress &localAddress, quint16 localPort,
    const QHostAddress &peerAddress, quint16 peerPort, uid_t &uid);

// A socket that listens for TCP connections on this machine, and its owner.
struct TcpListener
{
    QHostAddress address; // an IPv4 listener's address, or an IPv6 one as the kernel holds it
    uid_t uid = 0;
};

// Every socket that listens on port, on any local address, IPv4 or IPv6, from /proc/net/tcp
// and tcp6. False when a table cannot be read: nothing is known then.
bool listenersOn(quint16 port, QList<TcpListener> &listeners);
