#pragma once

#include "sockettable.h"

#include <QHostAddress>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cstring>

// The socket table (sockettable.h) for Qt callers: the same lookups for ends given as
// QHostAddress, as a socket that hides its descriptor (QWebSocket) reports them. Inline, so
// that the library itself needs no Qt.

// False for an address that is neither IPv4 nor IPv6.
inline bool tcpEndOf(const QHostAddress &address, quint16 port, TcpEnd &end)
{
    end = TcpEnd();
    end.port = port;
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4); // mapped addresses included
    if (isIpv4) {
        end.family = AF_INET;
        end.address[0] = htonl(ipv4);
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    end.family = AF_INET6;
    std::memcpy(end.address, ipv6.c, 16);
    return true;
}

// The owner of the peer socket of the connection with these two ends; see loopbackPeerUid.
inline Checked<uid_t> loopbackPeerUid(const QHostAddress &localAddress, quint16 localPort,
    const QHostAddress &peerAddress, quint16 peerPort)
{
    TcpEnd local;
    TcpEnd peer;
    if (!tcpEndOf(localAddress, localPort, local) || !tcpEndOf(peerAddress, peerPort, peer))
        return Status::unknown("the connection is no TCP connection");
    return loopbackPeerUid(local, peer);
}
