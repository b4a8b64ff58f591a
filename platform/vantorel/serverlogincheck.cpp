#include "serverlogincheck.h"

#include "loginserver.h"
#include "sockettable.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantorel {

namespace {

// Connects within the time-out, leaving the socket as blocking as it was; 0 or the error.
int connectWithin(int fd, const sockaddr *address, socklen_t length, long seconds)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (error == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd waiting { fd, POLLOUT, 0 };
            const int ready = ::poll(&waiting, 1, int(left.count()));
            if (ready < 0 && errno != EINTR)
                error = errno;
            if (ready <= 0)
                continue;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return error;
}

} // namespace

void ServerLoginCheck::install(CURL *curl, long connectTimeoutSeconds)
{
    timeoutSeconds = connectTimeoutSeconds > 0 ? connectTimeoutSeconds : 30;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &ServerLoginCheck::openSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &ServerLoginCheck::socketOptions);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, this);
}

void ServerLoginCheck::clear()
{
    connected = CURL_SOCKET_BAD;
    ownerRefusal.clear();
    connectFailure.clear();
}

const std::string &ServerLoginCheck::refusal() const
{
    return ownerRefusal.empty() ? connectFailure : ownerRefusal;
}

curl_socket_t ServerLoginCheck::openSocket(
    void *check, curlsocktype purpose, curl_sockaddr *address)
{
    return static_cast<ServerLoginCheck *>(check)->open(purpose, *address);
}

int ServerLoginCheck::socketOptions(void *check, curl_socket_t socket, curlsocktype)
{
    auto *self = static_cast<ServerLoginCheck *>(check);
    if (socket == CURL_SOCKET_BAD || socket != self->connected)
        return CURL_SOCKOPT_OK;
    self->connected = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

curl_socket_t ServerLoginCheck::open(curlsocktype purpose, const curl_sockaddr &address)
{
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    TcpEnd end;
    if (fd < 0 || purpose != CURLSOCKTYPE_IPCXN
        || !tcpEndOf(&address.addr, socklen_t(address.addrlen), end) || !isLoopback(end))
        return fd;
    const std::string where = tcpEndText(end);
    const int error = connectWithin(fd, &address.addr, socklen_t(address.addrlen), timeoutSeconds);
    if (error != 0) {
        if (connectFailure.empty())
            connectFailure = "FTP server " + where + ": " + std::strerror(error);
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    uid_t owner = 0;
    std::string refused;
    if (!mayCarryLogin(fd, "FTP server", owner, refused)) {
        if (ownerRefusal.empty())
            ownerRefusal = refused;
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    connected = fd;
    return fd;
}

} // namespace vantorel
