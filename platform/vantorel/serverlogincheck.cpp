#include "serverlogincheck.h"

#include "loginserver.h"
#include "sockettable.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace vantorel {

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
    const int error
        = connectWithin(fd, &address.addr, socklen_t(address.addrlen), timeoutSeconds * 1000);
    if (error != 0) {
        if (connectFailure.empty())
            connectFailure = "FTP server " + where + ": " + std::strerror(error);
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    const Checked<uid_t> owner = mayCarryLogin(fd, "FTP server");
    if (!owner.ok()) {
        if (ownerRefusal.empty())
            ownerRefusal = owner.reason();
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    connected = fd;
    return fd;
}

} // namespace vantorel
