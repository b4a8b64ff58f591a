#include "sockettable.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <utility>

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
Status connectionEnds(int socketDescriptor, TcpEnd &local, TcpEnd &peer)
{
    sockaddr_storage ours {};
    sockaddr_storage theirs {};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(socketDescriptor, reinterpret_cast<sockaddr *>(&ours), &oursLength) != 0
        || ::getpeername(socketDescriptor, reinterpret_cast<sockaddr *>(&theirs), &theirsLength)
            != 0)
        return Status::absent("the socket is not connected");
    if (!tcpEndOf(reinterpret_cast<sockaddr *>(&ours), oursLength, local)
        || !tcpEndOf(reinterpret_cast<sockaddr *>(&theirs), theirsLength, peer)
        || local.family != peer.family)
        return Status::unknown("the socket is no TCP connection");
    return Status::fine();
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

Checked<uid_t> ownerOfListeners(const std::vector<TcpRow> &sockets, const TcpEnd &to)
{
    bool any = false;
    uid_t uid = 0;
    for (const TcpRow &socket : sockets) {
        if (socket.state != TCP_LISTEN || !servesEnd(socket, to))
            continue;
        if (socket.inode == 0)
            return Status::unknown("a listener on " + tcpEndText(to) + " has no file");
        if (any && socket.uid != uid)
            return Status::unknown("listeners of several users serve " + tcpEndText(to));
        uid = socket.uid;
        any = true;
    }
    if (!any)
        return Status::absent("no socket listens on " + tcpEndText(to));
    return Checked<uid_t>::of(uid);
}

const char unreadable[] = "the socket table could not be read";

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
Checked<uid_t> loopbackPeerUidInRows(SocketRows &rows, const TcpEnd &local, const TcpEnd &peer)
{
    if (local.family != peer.family)
        return Status::unknown("the ends are of two families");
    // The peer's socket: its local end is our peer, its remote end is us.
    std::vector<TcpRow> found;
    if (!rows.connection(peer, local, found))
        return Status::unknown(unreadable);
    if (found.empty())
        return Status::absent("no socket of this machine is " + tcpEndText(peer) + " connected to "
            + tcpEndText(local));
    const TcpRow &end = found.front();
    if (!isFullSocketState(end.state))
        return Status::unknown(tcpEndText(peer) + " is no longer a full socket");
    if (end.inode != 0)
        return Checked<uid_t>::of(end.uid);
    if (end.state != TCP_ESTABLISHED)
        return Status::unknown(tcpEndText(peer) + " is held by no process");
    const Checked<uid_t> listener = listenerOwnerInRows(rows, peer);
    if (listener.ok())
        return listener;
    return Status::unknown(tcpEndText(peer)
        + " waits to be accepted, and its listener is not known: " + listener.reason());
}

Checked<uid_t> loopbackPeerUid(int socketDescriptor)
{
    TcpEnd local;
    TcpEnd peer;
    const Status ends = connectionEnds(socketDescriptor, local, peer);
    if (!ends.ok())
        return ends;
    KernelRows rows;
    return loopbackPeerUidInRows(rows, local, peer);
}

Checked<uid_t> loopbackPeerUidFromProcTable(int socketDescriptor)
{
    TcpEnd local;
    TcpEnd peer;
    const Status ends = connectionEnds(socketDescriptor, local, peer);
    if (!ends.ok())
        return ends;
    ProcTableRows rows;
    return loopbackPeerUidInRows(rows, local, peer);
}

Checked<uid_t> loopbackPeerUid(const TcpEnd &local, const TcpEnd &peer)
{
    KernelRows rows;
    return loopbackPeerUidInRows(rows, local, peer);
}

Checked<uid_t> listenerOwnerInRows(SocketRows &rows, const TcpEnd &to)
{
    std::vector<TcpRow> listening;
    for (const int family : familiesServing(to)) {
        if (!rows.listeners(family, listening))
            return Status::unknown(unreadable);
    }
    return ownerOfListeners(listening, to);
}

Checked<uid_t> listenerOwner(const TcpEnd &to)
{
    KernelRows rows;
    return listenerOwnerInRows(rows, to);
}

Checked<uid_t> listenerOwnerFromProcTable(const TcpEnd &to)
{
    ProcTableRows rows;
    return listenerOwnerInRows(rows, to);
}

Checked<std::vector<std::uint64_t>> listenerInodesAt(const TcpEnd &at)
{
    std::vector<TcpRow> listening;
    if (!KernelRows().listeners(at.family, listening))
        return Status::unknown(unreadable);
    std::vector<std::uint64_t> inodes;
    for (const TcpRow &socket : listening) {
        if (!isLocalEnd(socket, at))
            continue;
        if (socket.inode == 0)
            return Status::unknown("a listener on " + tcpEndText(at) + " has no file");
        inodes.push_back(socket.inode);
    }
    return Checked<std::vector<std::uint64_t>>::of(std::move(inodes));
}
