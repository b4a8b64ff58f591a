#pragma once

#include <QVector>
#include <QtGlobal>

// The socket the ODBC driver opens for a connection: the driver does not hand it out, and a
// stall watchdog needs it. The driver opens it on the thread that opens the connection, so a
// thread that watches its own connects while it opens learns which socket is its own, however
// many other threads open connections meanwhile. The process's connect() passes through here
// for that (the programs export it, see interposed.list); a thread that watches nothing pays
// one thread-local read.
namespace connectionSocket {

// A socket as a descriptor and the inode it held when it was named: the descriptor alone may be
// closed and reused for another socket.
struct Socket
{
    int fd = -1;
    quint64 inode = 0;

    bool isKnown() const { return fd >= 0 && inode != 0; }
};

// Records the TCP connections that this thread starts to peerPort while the watch lives. Of
// watches made inside one another on a thread, the innermost records.
class OpenWatch
{
public:
    explicit OpenWatch(int peerPort);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // The one recorded socket that is still open, still the same socket and connected to the
    // port; none when there is no such socket or more than one (a driver that tried several
    // addresses keeps only the one that answered).
    Socket socket() const;

    // Called by connect() for every connection started on this thread.
    void noteConnect(int fd, int port);

private:
    int peerPort;
    QVector<Socket> started;
    OpenWatch *outer;
};

// The one socket of `sockets` that is open, still the same socket and connected to peerPort;
// none when there is no such socket or more than one.
Socket theOneConnected(const QVector<Socket> &sockets, int peerPort);

// The inode of the socket at the descriptor; 0 when it holds none.
quint64 socketInode(int fd);

} // namespace connectionSocket
