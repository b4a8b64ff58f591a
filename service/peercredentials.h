#pragma once

#include <sys/types.h>

// The user on the other end of a loopback TCP connection, as the kernel records it. A TCP
// socket carries no credentials of its peer, but on loopback the peer's own socket lives in
// this kernel: it is the one whose local end is our peer address and whose remote end is our
// local address, and its owner is the user that created it. Read through sock_diag, or from
// /proc/net/tcp and tcp6 where sock_diag is not available. Any thread.

// The owner of the peer socket of the connected socket descriptor. False when the connection
// is not a TCP connection on this machine, or its peer is gone, no longer a full socket or
// held by no process any more (such a socket would read as owned by root).
bool loopbackPeerUid(int socketDescriptor, uid_t &uid);

// The same read from /proc/net/tcp and tcp6 alone: the way taken where sock_diag is missing.
bool loopbackPeerUidFromProcTable(int socketDescriptor, uid_t &uid);
