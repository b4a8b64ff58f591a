#pragma once

#include <QSet>
#include <QtGlobal>

// The TCP sockets of this process, to find the one the ODBC driver opened for a connection: the
// driver does not hand it out, and a stall watchdog needs it. Any thread.
namespace connectionSocket {

// Socket inodes of this process's TCP connections whose peer port is `peerPort` (any peer when
// 0), by descriptor.
QHash<int, quint64> tcpSockets(int peerPort);
// The one descriptor in `after` that `before` did not hold; -1 when there is none or more
// than one.
int newSocket(const QHash<int, quint64> &before, const QHash<int, quint64> &after);
// The inode of the socket at the descriptor; 0 when it holds none.
quint64 socketInode(int fd);

} // namespace connectionSocket
