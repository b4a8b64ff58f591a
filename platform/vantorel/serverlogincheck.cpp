/*
 * Makes the local connections of an FTP upload itself, through libcurl's open-socket callback, and
 * gives a socket to libcurl only after the kernel's socket tables show who serves it. open
 * connects within the timeout. A control connection is then checked by its owner and its two ends
 * are recorded. A data connection passes through servedByControlProcess, which requires the
 * process holding the data socket's server end (or its listeners) to also hold the control
 * connection's server end. socketOptions then tells libcurl that the socket is already connected,
 * and the first refusal or connect failure of a request stays readable through refusal() until
 * clear().
 */
#include "serverlogincheck.h"

#include "localaddress.h"
#include "loginserver.h"
#include "socketholders.h"
#include "socketrows.h"
#include "sockettable.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantorel {

namespace {

// A socket handed from the process that accepted it to another (vsftpd's session processes) is
// held by none of them for a moment.
constexpr auto kHandOverWait = std::chrono::milliseconds(1000);

bool sameAddress(const TcpEnd &a, const TcpEnd &b)
{
    // Ports are left out of the comparison, so two ends on one host at different ports compare
    // equal; isDataConnection relies on that.
    return a.family == b.family && std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

bool endsOf(int fd, TcpEnd &ours, TcpEnd &theirs)
{
    sockaddr_storage local {};
    sockaddr_storage peer {};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    // Both ends must be readable and convertible; a socket that is not connected fails
    // getpeername, which yields false.
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0
        && ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
        && tcpEndOf(reinterpret_cast<sockaddr *>(&local), localLength, ours)
        && tcpEndOf(reinterpret_cast<sockaddr *>(&peer), peerLength, theirs);
}

// The sockets that serve a connection to `to` that the server has not accepted yet: the
// listeners at its very address, else those on every address (an IPv6 one for IPv4 too).
bool listenersServing(const TcpEnd &to, std::vector<std::uint64_t> &inodes)
{
    const Checked<std::vector<std::uint64_t>> exact = listenerInodesAt(to);
    if (!exact.ok())
        return false;
    inodes = exact.value();
    if (!inodes.empty())
        return true;
    // With no listener at the exact address, the wildcard address of the same family and port is
    // tried by zeroing only the address bytes.
    TcpEnd any = to;
    std::memset(any.address, 0, sizeof any.address);
    const Checked<std::vector<std::uint64_t>> anywhere = listenerInodesAt(any);
    if (!anywhere.ok())
        return false;
    inodes = anywhere.value();
    if (to.family != AF_INET)
        return true;
    any.family = AF_INET6;
    const Checked<std::vector<std::uint64_t>> ipv6 = listenerInodesAt(any);
    if (!ipv6.ok())
        return false;
    inodes.insert(inodes.end(), ipv6.value().begin(), ipv6.value().end());
    return true;
}

// The inode of the socket with these ends (0 while it waits to be accepted); false when the
// kernel names no such socket.
bool socketInode(const TcpEnd &local, const TcpEnd &remote, std::uint64_t &inode)
{
    KernelRows table;
    std::vector<TcpRow> rows;
    // An unreadable table and a missing row both give false; when there are several rows, the
    // first row's inode is used.
    if (!table.connection(local, remote, rows) || rows.empty())
        return false;
    inode = rows.front().inode;
    return true;
}

std::string processesText(const std::vector<pid_t> &pids)
{
    std::string text;
    for (const pid_t pid : pids)
        text += (text.empty() ? "" : ", ") + processText(pid);
    return text;
}

} // namespace

void ServerLoginCheck::install(CURL *curl, long connectTimeoutSeconds)
{
    // A timeout of zero or below falls back to 30 seconds; open turns it into milliseconds for
    // connectWithin.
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
    // Only the socket that open has just connected and checked is reported as already connected,
    // so libcurl skips its own connect for it; every other socket is connected by libcurl as
    // usual.
    if (socket == CURL_SOCKET_BAD || socket != self->connected)
        return CURL_SOCKOPT_OK;
    // The mark is reset, so it applies to one socket only once.
    self->connected = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// libcurl opens data connections to the control connection's address, on the port the server
// named; a connection to the control port is a new control connection.
bool ServerLoginCheck::isDataConnection(const TcpEnd &to) const
{
    // This needs a control connection that has already been handed over; a connection to the same
    // address and the control port counts as a new control connection and is checked by owner
    // again.
    return haveControl && sameAddress(to, controlTarget) && to.port != controlTarget.port;
}

curl_socket_t ServerLoginCheck::open(curlsocktype purpose, const curl_sockaddr &address)
{
    const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    TcpEnd end;
    // Sockets that failed to open, sockets for another purpose, addresses that do not convert and
    // addresses of other machines go back unconnected, and libcurl connects them itself.
    if (fd < 0 || purpose != CURLSOCKTYPE_IPCXN
        || !tcpEndOf(&address.addr, socklen_t(address.addrlen), end) || !isThisMachine(end))
        return fd;
    const std::string where = tcpEndText(end);
    const bool data = isDataConnection(end);
    const int error
        = connectWithin(fd, &address.addr, socklen_t(address.addrlen), timeoutSeconds * 1000);
    if (error != 0) {
        // Only the first connect failure of a request is kept; clear empties it.
        if (connectFailure.empty())
            connectFailure = "FTP server " + where + ": " + std::strerror(error);
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    bool accepted = false;
    if (data) {
        accepted = servedByControlProcess(fd, end);
    } else {
        const Checked<uid_t> owner = mayCarryLogin(fd, "FTP server");
        accepted = owner.ok();
        if (accepted)
            accepted = endsOf(fd, controlOurs, controlServer);
        if (accepted) {
            haveControl = true;
            controlTarget = end;
        } else if (ownerRefusal.empty()) {
            ownerRefusal = owner.reason();
        }
    }
    if (!accepted) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    // This mark makes socketOptions report the socket to libcurl as already connected.
    connected = fd;
    return fd;
}

bool ServerLoginCheck::servedByControlProcess(int fd, const TcpEnd &to)
{
    const std::string what = "FTP data connection " + tcpEndText(to);
    const std::string heldBack = ": the file was not sent (the login was, to the FTP server "
        + tcpEndText(controlServer) + ")";
    auto refuse = [&](const std::string &why) {
        if (ownerRefusal.empty())
            ownerRefusal = what + " " + why + heldBack;
        return false;
    };
    TcpEnd ours;
    TcpEnd server;
    if (!endsOf(fd, ours, server))
        return refuse("is not connected");
    // The whole matching loop is bounded by kHandOverWait, and each retry sleeps 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    for (;;) {
        std::uint64_t control = 0;
        // The ends are passed server side first, because the wanted inode is that of the server's
        // socket; an inode of 0 means the server has not accepted it.
        if (!socketInode(controlServer, controlOurs, control) || control == 0)
            return refuse("cannot be matched: the control connection's server end is not known "
                          "to this machine's kernel");
        // The server's end once accepted, else the listeners that will accept it.
        std::uint64_t accepted = 0;
        std::vector<std::uint64_t> serving;
        if (!socketInode(server, ours, accepted))
            return refuse("is not known to this machine's kernel");
        if (accepted != 0) {
            serving.push_back(accepted);
        } else if (!listenersServing(server, serving) || serving.empty()) {
            // Accepted between the two reads, its listener closed at once (a passive port
            // serves one connection): the connection's row names the accepted end next time.
            if (std::chrono::steady_clock::now() >= deadline)
                return refuse("is served by no listener this machine's kernel names");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The control inode is added so that one socketHolders call returns the holding processes
        // of both.
        std::vector<std::uint64_t> inodes = serving;
        inodes.push_back(control);
        const auto holders = socketHolders(inodes);
        const auto controlHolders = holders.find(control);
        bool allHeld = true;
        // Each serving socket with holders must share a process with the control socket, and a
        // socket held only by other processes refuses at once. A socket with no holder yet clears
        // allHeld, so the loop waits for it.
        for (const std::uint64_t inode : serving) {
            const auto found = holders.find(inode);
            if (found == holders.end()) {
                allHeld = false;
                continue;
            }
            const bool shared = controlHolders != holders.end()
                && std::any_of(found->second.begin(), found->second.end(), [&](pid_t pid) {
                       return std::find(
                                  controlHolders->second.begin(), controlHolders->second.end(), pid)
                           != controlHolders->second.end();
                   });
            if (!shared)
                return refuse("is held by " + processesText(found->second)
                    + ", not by the FTP server process that holds the control connection");
        }
        if (allHeld)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return refuse("is held by no process this machine's kernel names");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace vantorel
