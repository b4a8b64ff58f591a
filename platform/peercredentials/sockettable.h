#pragma once

#include "socketrows.h"
#include "tcpend.h"

#include <cstdint>
#include <sys/types.h>
#include <vector>

// The kernel's table of TCP sockets: who owns the other end of a loopback connection, and who
// owns the sockets that listen for connections to an address. A TCP socket carries no
// credentials of its peer, but on this machine the peer's socket lives in the same kernel: it
// is the one whose local end is our peer address and whose remote end is our local address, and
// its owner is the user that created it. Read through sock_diag; where the kernel offers no
// sock_diag for TCP, from /proc/net/tcp and tcp6 (socketrows.h reads the rows; this is the
// policy over them). Either way a table, or a row of it, that cannot be read means "unknown",
// never "not there". No Qt. Any thread.

// The owner of the peer socket of the connected socket descriptor. A peer still waiting in its
// server's accept queue has no file of its own: its owner is that of the listener that serves
// its end. False when the connection is not a TCP connection on this machine, or its peer is
// gone, no longer a full socket, held by no process any more (such a socket would read as owned
// by root), in a queue whose listener cannot be named, or cannot be read.
bool loopbackPeerUid(int socketDescriptor, uid_t &uid);
// The same read from /proc/net/tcp and tcp6 alone: the way taken where sock_diag is missing.
bool loopbackPeerUidFromProcTable(int socketDescriptor, uid_t &uid);
// The same for a connection given by its two ends.
bool loopbackPeerUid(const TcpEnd &local, const TcpEnd &peer, uid_t &uid);
// The same over the rows of `rows`: the policy alone, for rows as any kernel gives them.
bool loopbackPeerUidInRows(SocketRows &rows, const TcpEnd &local, const TcpEnd &peer, uid_t &uid);

enum class ListenerOwner
{
    None, // no socket listens where a connection to the address would go
    Known, // every socket that does belongs to one user
    Unknown // the table could not be read, or sockets of several users would answer
};

// Who owns the sockets that would take a connection to `to`: those listening on its port at
// its very address, or at the unspecified address of its family (an IPv6 one that is not
// IPv6-only also for IPv4 addresses).
ListenerOwner listenerOwner(const TcpEnd &to, uid_t &uid);
// The same over the rows of `rows`.
ListenerOwner listenerOwnerInRows(SocketRows &rows, const TcpEnd &to, uid_t &uid);
// The same read from /proc/net/tcp and tcp6 alone, where an IPv6 listener on every address
// counts for IPv4 too: the tables do not say whether it is IPv6-only.
ListenerOwner listenerOwnerFromProcTable(const TcpEnd &to, uid_t &uid);
// The same from tables in the layout of /proc/net/tcp and tcp6 at other paths, for tests of
// that reading; a tcp6 that does not exist reads as empty, as on a host without IPv6.
ListenerOwner listenerOwnerFromTables(
    const TcpEnd &to, const std::string &tcpPath, const std::string &tcp6Path, uid_t &uid);

// The inodes of the sockets that listen at exactly `at`, its family, address and port (not
// those on the unspecified address). False when the table could not be read.
bool listenerInodesAt(const TcpEnd &at, std::vector<std::uint64_t> &inodes);
