#include "sockettable.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace {

// Only full sockets carry their owner; a connection in TIME_WAIT or still being accepted is
// kept as a small stand-in that reads as owned by root.
bool isFullSocketState(int state)
{
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
        return true;
    default:
        return false;
    }
}

bool isUnspecified(const std::uint32_t *address, int family)
{
    const std::uint32_t zero[4] = {};
    return std::memcmp(address, zero, family == AF_INET ? 4 : 16) == 0;
}

// Both ends of the connection, seen from our side.
bool connectionEnds(int socketDescriptor, TcpEnd &local, TcpEnd &peer)
{
    sockaddr_storage ours {};
    sockaddr_storage theirs {};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(socketDescriptor, reinterpret_cast<sockaddr *>(&ours), &oursLength) != 0
        || ::getpeername(socketDescriptor, reinterpret_cast<sockaddr *>(&theirs), &theirsLength)
            != 0)
        return false;
    return tcpEndOf(reinterpret_cast<sockaddr *>(&ours), oursLength, local)
        && tcpEndOf(reinterpret_cast<sockaddr *>(&theirs), theirsLength, peer)
        && local.family == peer.family;
}

bool servesEnd(const TcpRow &listener, const TcpEnd &to)
{
    if (listener.localPort != to.port)
        return false;
    if (isLocalEnd(listener, to))
        return true;
    if (!isUnspecified(listener.local, listener.family))
        return false;
    // An IPv6 socket on every address takes IPv4 connections too unless it is IPv6-only.
    return listener.family == to.family || (listener.family == AF_INET6 && listener.v6only != 1);
}

ListenerOwner ownerOfListeners(const std::vector<TcpRow> &sockets, const TcpEnd &to, uid_t &uid)
{
    bool any = false;
    for (const TcpRow &socket : sockets) {
        if (socket.state != TCP_LISTEN || !servesEnd(socket, to))
            continue;
        if (socket.inode == 0 || (any && socket.uid != uid))
            return ListenerOwner::Unknown;
        uid = socket.uid;
        any = true;
    }
    return any ? ListenerOwner::Known : ListenerOwner::None;
}

// An IPv4 address may be taken by an IPv6 socket too, an IPv6 one never by an IPv4 socket.
std::vector<int> familiesServing(const TcpEnd &to)
{
    if (to.family == AF_INET)
        return { AF_INET, AF_INET6 };
    return { AF_INET6 };
}

} // namespace

// The owner of a socket is that of its file. A socket without a file (inode 0) is one of two:
// closed by its program while its last bytes are still on their way, a peer nobody can name; or
// an established connection still waiting in the accept queue of the listener that took it,
// which belongs to whoever holds that listener. Kernels before 2025 report such a socket as
// root's, newer ones as the listener's: its own row names nobody either way, so the owner is
// read from the listener that serves its end, which always has a file. Closing never leaves a
// connection established.
bool loopbackPeerUidInRows(SocketRows &rows, const TcpEnd &local, const TcpEnd &peer, uid_t &uid)
{
    // The peer's socket: its local end is our peer, its remote end is us.
    std::vector<TcpRow> found;
    if (local.family != peer.family || !rows.connection(peer, local, found) || found.empty())
        return false;
    const TcpRow &end = found.front();
    if (!isFullSocketState(end.state))
        return false;
    if (end.inode != 0) {
        uid = end.uid;
        return true;
    }
    return end.state == TCP_ESTABLISHED
        && listenerOwnerInRows(rows, peer, uid) == ListenerOwner::Known;
}

bool loopbackPeerUid(int socketDescriptor, uid_t &uid)
{
    TcpEnd local;
    TcpEnd peer;
    KernelRows rows;
    return connectionEnds(socketDescriptor, local, peer)
        && loopbackPeerUidInRows(rows, local, peer, uid);
}

bool loopbackPeerUidFromProcTable(int socketDescriptor, uid_t &uid)
{
    TcpEnd local;
    TcpEnd peer;
    ProcTableRows rows;
    return connectionEnds(socketDescriptor, local, peer)
        && loopbackPeerUidInRows(rows, local, peer, uid);
}

bool loopbackPeerUid(const TcpEnd &local, const TcpEnd &peer, uid_t &uid)
{
    KernelRows rows;
    return loopbackPeerUidInRows(rows, local, peer, uid);
}

ListenerOwner listenerOwnerInRows(SocketRows &rows, const TcpEnd &to, uid_t &uid)
{
    std::vector<TcpRow> listening;
    for (const int family : familiesServing(to)) {
        if (!rows.listeners(family, listening))
            return ListenerOwner::Unknown;
    }
    return ownerOfListeners(listening, to, uid);
}

ListenerOwner listenerOwner(const TcpEnd &to, uid_t &uid)
{
    KernelRows rows;
    return listenerOwnerInRows(rows, to, uid);
}

ListenerOwner listenerOwnerFromProcTable(const TcpEnd &to, uid_t &uid)
{
    ProcTableRows rows;
    return listenerOwnerInRows(rows, to, uid);
}

ListenerOwner listenerOwnerFromTables(
    const TcpEnd &to, const std::string &tcpPath, const std::string &tcp6Path, uid_t &uid)
{
    ProcTableRows rows(tcpPath, tcp6Path);
    return listenerOwnerInRows(rows, to, uid);
}

bool listenerInodesAt(const TcpEnd &at, std::vector<std::uint64_t> &inodes)
{
    std::vector<TcpRow> listening;
    if (!KernelRows().listeners(at.family, listening))
        return false;
    inodes.clear();
    for (const TcpRow &socket : listening) {
        if (!isLocalEnd(socket, at))
            continue;
        if (socket.inode == 0)
            return false;
        inodes.push_back(socket.inode);
    }
    return true;
}
