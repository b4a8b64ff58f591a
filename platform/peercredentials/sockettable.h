#pragma once

#include "checked.h"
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

// Each lookup answers with a Checked (checked.h): the owner, or why there is none. Absent: the
// table was read and holds no such socket (no such connection here, no listener there).
// Unknown: the table could not be read, or what it holds names nobody. Never a default owner.

// The owner of the peer socket of the connected socket descriptor. A peer still waiting in its
// server's accept queue has no file of its own: its owner is that of the listener that serves
// its end. Absent when the descriptor is not connected or no socket of this machine is its
// peer (gone, or on another machine). Unknown when the table cannot be read, or the peer is no
// longer a full socket, held by no process any more (such a socket would read as owned by
// root), or in a queue whose listener cannot be named.
Checked<uid_t> loopbackPeerUid(int socketDescriptor);
// The same read from /proc/net/tcp and tcp6 alone: the way taken where sock_diag is missing.
Checked<uid_t> loopbackPeerUidFromProcTable(int socketDescriptor);
// The same for a connection given by its two ends.
Checked<uid_t> loopbackPeerUid(const TcpEnd &local, const TcpEnd &peer);
// The same over the rows of `rows`: the policy alone, for rows as any kernel gives them.
Checked<uid_t> loopbackPeerUidInRows(SocketRows &rows, const TcpEnd &local, const TcpEnd &peer);

// Who owns the sockets that would take a connection to `to`: those listening on its port at
// its very address, or at the unspecified address of its family (an IPv6 one that is not
// IPv6-only also for IPv4 addresses). Absent when none listens there; unknown when the table
// cannot be read, a listener has no file, or sockets of several users would answer.
Checked<uid_t> listenerOwner(const TcpEnd &to);
// The same over the rows of `rows`.
Checked<uid_t> listenerOwnerInRows(SocketRows &rows, const TcpEnd &to);
// The same read from /proc/net/tcp and tcp6 alone, where an IPv6 listener on every address
// counts for IPv4 too: the tables do not say whether it is IPv6-only.
Checked<uid_t> listenerOwnerFromProcTable(const TcpEnd &to);

// The inodes of the sockets that listen at exactly `at`, its family, address and port (not
// those on the unspecified address); none listening is an empty list. Unknown when the table
// cannot be read or a listener there has no file.
Checked<std::vector<std::uint64_t>> listenerInodesAt(const TcpEnd &at);
