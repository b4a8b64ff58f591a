/*
 * Wraps the process's connect(): each call is passed to the next connect found through
 * dlsym(RTLD_NEXT). When the calling thread has an OpenWatch installed in the thread-local
 * currentWatch, a connection that succeeded or is still in progress is handed to that watch's
 * noteConnect with its destination port. OpenWatch construction and destruction push and pop that
 * pointer, so watches on one thread must end in reverse order of creation. socket() then checks
 * what was recorded through theOneConnected.
 */
#include "connectionsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// The innermost live watch of this thread; while it is null, connect() records nothing.
thread_local connectionSocket::OpenWatch *currentWatch = nullptr;

int portOf(const sockaddr *address, socklen_t length)
{
    if (!address)
        return -1;
    // The length checks keep the casts from reading past a shorter address; other families, such
    // as AF_UNIX, give -1.
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    return -1;
}

int peerPortOf(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    return portOf(reinterpret_cast<const sockaddr *>(&address), length);
}

bool isStreamSocket(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

using ConnectFunction = int (*)(int, const sockaddr *, socklen_t);

ConnectFunction systemConnect()
{
    // Looked up on the first call only; C++ makes the static's initialisation safe when several
    // threads connect at once.
    static const ConnectFunction next
        = reinterpret_cast<ConnectFunction>(::dlsym(RTLD_NEXT, "connect"));
    return next;
}

} // namespace

// Every connect() of the process, the ODBC driver's among them, comes here first.
extern "C" int connect(int fd, const sockaddr *address, socklen_t length)
{
    const ConnectFunction next = systemConnect();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(fd, address, length);
    // EINPROGRESS is a non-blocking connect that has started. errno is saved around noteConnect
    // because its getsockopt, fstat and append may change it, and a caller of a failed connect
    // reads errno.
    if (currentWatch && (result == 0 || errno == EINPROGRESS)) {
        const int saved = errno;
        currentWatch->noteConnect(fd, portOf(address, length));
        errno = saved;
    }
    return result;
}

namespace connectionSocket {

OpenWatch::OpenWatch(int peerPort)
    : peerPort(peerPort)
    , outer(currentWatch)
{
    currentWatch = this;
}

OpenWatch::~OpenWatch()
{
    currentWatch = outer;
}

void OpenWatch::noteConnect(int fd, int port)
{
    if (port != peerPort || !isStreamSocket(fd))
        return;
    // The inode is taken now so that a later check can tell whether the descriptor was closed and
    // reused for another socket.
    const quint64 inode = socketInode(fd);
    if (inode != 0)
        started.append(Socket { fd, inode });
}

Socket OpenWatch::socket() const
{
    return theOneConnected(started, peerPort);
}

Socket theOneConnected(const QVector<Socket> &sockets, int peerPort)
{
    Socket found;
    for (const Socket &socket : sockets) {
        // Example: recorded {7,100}, {8,200}, {7,100}, with fd 8 since closed. Fd 8 is skipped,
        // and the second {7,100} repeats the one already found, so the result is {7,100} and not
        // "none".
        if (socketInode(socket.fd) != socket.inode || peerPortOf(socket.fd) != peerPort
            || (socket.fd == found.fd && socket.inode == found.inode))
            continue;
        // A second, distinct socket that passes every check makes the answer ambiguous.
        if (found.isKnown())
            return Socket();
        found = socket;
    }
    return found;
}

quint64 socketInode(int fd)
{
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 0;
    return quint64(status.st_ino);
}

} // namespace connectionSocket
