#include "sockettable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <vector>

namespace {

// One socket of the table, its ends as the kernel holds them (a dual-stack socket's IPv4 ends
// in mapped form).
struct TcpSocket
{
    int family = AF_UNSPEC;
    std::uint32_t local[4] = {};
    std::uint16_t localPort = 0;
    std::uint32_t remote[4] = {};
    std::uint16_t remotePort = 0;
    int state = 0;
    uid_t uid = 0;
    std::uint64_t inode = 0;
    int v6only = -1; // -1: not said
};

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

// The owner of a socket is that of its file. A socket that no process holds any more (closed
// by its program while its last bytes are still on their way) has no file, inode 0, and the
// kernel reports it as root's: such a peer is nobody we can name. The one socket without a file
// that still has an owner is an established connection waiting in an accept queue, which
// belongs to the listening side; closing never leaves a connection established.
bool hasOwner(const TcpSocket &socket)
{
    return isFullSocketState(socket.state)
        && (socket.inode != 0 || socket.state == TCP_ESTABLISHED);
}

// An IPv4 end as an IPv6 socket holds it: ::ffff:a.b.c.d.
void mappedForm(const TcpEnd &end, std::uint32_t (&address)[4])
{
    address[0] = 0;
    address[1] = 0;
    address[2] = htonl(0x0000FFFFu);
    address[3] = end.address[0];
}

bool sameAddress(const std::uint32_t *reported, int reportedFamily, const TcpEnd &end)
{
    if (reportedFamily == end.family)
        return std::memcmp(reported, end.address, end.family == AF_INET ? 4 : 16) == 0;
    if (reportedFamily == AF_INET6 && end.family == AF_INET) {
        std::uint32_t mapped[4];
        mappedForm(end, mapped);
        return std::memcmp(reported, mapped, sizeof mapped) == 0;
    }
    return false;
}

bool isUnspecified(const std::uint32_t *address, int family)
{
    const std::uint32_t zero[4] = {};
    return std::memcmp(address, zero, family == AF_INET ? 4 : 16) == 0;
}

bool isEnd(const std::uint32_t *address, std::uint16_t port, int family, const TcpEnd &end)
{
    return port == end.port && sameAddress(address, family, end);
}

// --- sock_diag --------------------------------------------------------------------------------

enum class Diag
{
    Answered, // the kernel answered: found, or not there
    Unavailable, // no sock_diag for TCP here: ask /proc
    Failed // sock_diag answered something we cannot read
};

class DiagLink
{
public:
    DiagLink()
        : fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
    { }
    ~DiagLink()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DiagLink(const DiagLink &) = delete;
    DiagLink &operator=(const DiagLink &) = delete;

    bool isOpen() const { return fd >= 0; }

    bool send(const inet_diag_req_v2 &request, bool dump)
    {
        struct
        {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message {};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
        message.request = request;
        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent;
        do {
            sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                sizeof kernel);
        } while (sent < 0 && errno == EINTR);
        return sent == ssize_t(sizeof message);
    }

    // One datagram of the answer; its length, or -1, also when it did not fit.
    ssize_t receive(std::vector<char> &buffer)
    {
        ssize_t got;
        do {
            got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        } while (got < 0 && errno == EINTR);
        return got > ssize_t(buffer.size()) ? -1 : got;
    }

private:
    int fd;
};

TcpSocket socketOfDiag(const nlmsghdr *reply)
{
    const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
    TcpSocket socket;
    socket.family = message->idiag_family;
    std::memcpy(socket.local, message->id.idiag_src, sizeof socket.local);
    std::memcpy(socket.remote, message->id.idiag_dst, sizeof socket.remote);
    socket.localPort = ntohs(message->id.idiag_sport);
    socket.remotePort = ntohs(message->id.idiag_dport);
    socket.state = message->idiag_state;
    socket.uid = uid_t(message->idiag_uid);
    socket.inode = message->idiag_inode;
    int length = int(reply->nlmsg_len) - int(NLMSG_LENGTH(sizeof *message));
    for (auto *attribute = reinterpret_cast<const rtattr *>(message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
            socket.v6only = *static_cast<const std::uint8_t *>(RTA_DATA(attribute));
    }
    return socket;
}

// Large enough for any datagram of a dump: the kernel fills at most 32 KiB.
constexpr size_t diagBufferSize = 32768;

// The socket whose local end is local and whose remote end is remote, through one exact
// lookup. found stays false when the kernel has no such socket.
Diag exactSocket(const TcpEnd &local, const TcpEnd &remote, TcpSocket &socket, bool &found)
{
    found = false;
    DiagLink link;
    if (!link.isOpen())
        return Diag::Unavailable;
    inet_diag_req_v2 request {};
    request.sdiag_family = std::uint8_t(local.family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(local.port);
    request.id.idiag_dport = htons(remote.port);
    std::memcpy(request.id.idiag_src, local.address, sizeof local.address);
    std::memcpy(request.id.idiag_dst, remote.address, sizeof remote.address);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!link.send(request, false))
        return Diag::Unavailable;
    std::vector<char> buffer(diagBufferSize);
    const ssize_t got = link.receive(buffer);
    int length = int(got);
    for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer.data());
         got > 0 && NLMSG_OK(reply, length); reply = NLMSG_NEXT(reply, length)) {
        if (reply->nlmsg_type == NLMSG_ERROR) {
            const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(reply));
            // ENOENT: no such socket. Anything else (no diag module for TCP): ask /proc.
            return error->error == -ENOENT ? Diag::Answered : Diag::Unavailable;
        }
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY
            || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        socket = socketOfDiag(reply);
        found = true;
        return Diag::Answered;
    }
    return Diag::Failed;
}

// Every socket of the family in one of the states (a bit per state), in full.
Diag dumpSockets(int family, std::uint32_t states, std::vector<TcpSocket> &sockets)
{
    DiagLink link;
    if (!link.isOpen())
        return Diag::Unavailable;
    inet_diag_req_v2 request {};
    request.sdiag_family = std::uint8_t(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = states;
    if (!link.send(request, true))
        return Diag::Unavailable;
    std::vector<char> buffer(diagBufferSize);
    for (bool first = true;; first = false) {
        const ssize_t got = link.receive(buffer);
        if (got <= 0)
            return Diag::Failed;
        int length = int(got);
        for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(reply, length);
             reply = NLMSG_NEXT(reply, length)) {
            // A table that changed while it was walked may have lost rows.
            if (reply->nlmsg_flags & NLM_F_DUMP_INTR)
                return Diag::Failed;
            if (reply->nlmsg_type == NLMSG_DONE)
                return Diag::Answered;
            if (reply->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(reply));
                // Refused at once: no diag module for TCP (or none for this family).
                return first
                        && (error->error == -ENOENT || error->error == -EINVAL
                            || error->error == -EOPNOTSUPP)
                    ? Diag::Unavailable
                    : Diag::Failed;
            }
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY
                || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return Diag::Failed;
            sockets.push_back(socketOfDiag(reply));
        }
        if (length != 0)
            return Diag::Failed;
    }
}

// --- /proc/net/tcp and tcp6 -------------------------------------------------------------------

// The value of `digits` hexadecimal digits; false when any of them is none.
bool hexValue(const char *text, int digits, std::uint32_t &value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                                               : -1;
        if (digit < 0)
            return false;
        value = value << 4 | std::uint32_t(digit);
    }
    return true;
}

// "0100007F:1F90" as the tables print an IPv4 end (the address word as the machine holds it);
// tcp6 prints four such words.
bool endOfProcText(const char *text, int words, std::uint32_t *address, std::uint16_t &port)
{
    if (int(std::strlen(text)) != 8 * words + 5 || text[8 * words] != ':')
        return false;
    for (int i = 0; i < words; ++i) {
        if (!hexValue(text + 8 * i, 8, address[i]))
            return false;
    }
    std::uint32_t value = 0;
    if (!hexValue(text + 8 * words + 1, 4, value))
        return false;
    port = std::uint16_t(value);
    return true;
}

const char *const procTcp = "/proc/net/tcp";
const char *const procTcp6 = "/proc/net/tcp6";

// Every row of a table of the family (tcp or tcp6). False when it cannot be read in full or a
// row cannot be parsed: a row we cannot read could be the one that matters. A host without IPv6
// has no tcp6, which is then empty.
bool tableSockets(const char *path, int family, std::vector<TcpSocket> &sockets)
{
    std::FILE *table = std::fopen(path, "re");
    if (!table)
        return family == AF_INET6 && errno == ENOENT;
    const int words = family == AF_INET ? 1 : 4;
    bool ok = true;
    char line[512];
    bool heads = true;
    while (ok && std::fgets(line, sizeof line, table)) {
        if (std::strchr(line, '\n') == nullptr && !std::feof(table)) {
            ok = false; // longer than any row the kernel writes
            break;
        }
        if (heads) { // the column heads
            heads = false;
            continue;
        }
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
        // inode ...
        char local[40];
        char remote[40];
        unsigned int state = 0;
        unsigned long uid = 0;
        unsigned long long inode = 0;
        TcpSocket socket;
        socket.family = family;
        ok = std::sscanf(line, " %*u: %39s %39s %x %*s %*s %*s %lu %*d %llu", local, remote, &state,
                 &uid, &inode)
                == 5
            && endOfProcText(local, words, socket.local, socket.localPort)
            && endOfProcText(remote, words, socket.remote, socket.remotePort);
        socket.state = int(state);
        socket.uid = uid_t(uid);
        socket.inode = inode;
        if (ok)
            sockets.push_back(socket);
    }
    if (std::ferror(table))
        ok = false;
    std::fclose(table);
    return ok;
}

// --- lookups ----------------------------------------------------------------------------------

bool ownerOf(const TcpSocket &socket, uid_t &uid)
{
    if (!hasOwner(socket))
        return false;
    uid = socket.uid;
    return true;
}

bool peerOwnerInProc(const TcpEnd &local, const TcpEnd &peer, uid_t &uid)
{
    // The peer's socket: its local end is our peer, its remote end is us. An IPv4 connection's
    // peer may be an IPv6 socket that tcp6 lists in mapped form.
    for (const int family : { AF_INET, AF_INET6 }) {
        if (family == AF_INET && peer.family != AF_INET)
            continue;
        std::vector<TcpSocket> sockets;
        if (!tableSockets(family == AF_INET ? procTcp : procTcp6, family, sockets))
            return false;
        for (const TcpSocket &socket : sockets) {
            if (isEnd(socket.local, socket.localPort, socket.family, peer)
                && isEnd(socket.remote, socket.remotePort, socket.family, local))
                return ownerOf(socket, uid);
        }
    }
    return false;
}

bool peerOwner(const TcpEnd &local, const TcpEnd &peer, uid_t &uid, bool procOnly)
{
    if (!procOnly) {
        TcpSocket socket;
        bool found = false;
        switch (exactSocket(peer, local, socket, found)) {
        case Diag::Answered:
            return found && isEnd(socket.local, socket.localPort, socket.family, peer)
                && isEnd(socket.remote, socket.remotePort, socket.family, local)
                && ownerOf(socket, uid);
        case Diag::Failed:
            return false;
        case Diag::Unavailable:
            break;
        }
    }
    return peerOwnerInProc(local, peer, uid);
}

// Both ends of the connection, seen from our side.
bool connectionEnds(int socketDescriptor, TcpEnd &local, TcpEnd &peer)
{
    sockaddr_storage ours {};
    sockaddr_storage theirs {};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(socketDescriptor, reinterpret_cast<sockaddr *>(&ours), &oursLength) != 0
        || ::getpeername(socketDescriptor, reinterpret_cast<sockaddr *>(&theirs), &theirsLength)
            != 0)
        return false;
    return tcpEndOf(reinterpret_cast<sockaddr *>(&ours), oursLength, local)
        && tcpEndOf(reinterpret_cast<sockaddr *>(&theirs), theirsLength, peer)
        && local.family == peer.family;
}

bool servesEnd(const TcpSocket &listener, const TcpEnd &to)
{
    if (listener.localPort != to.port)
        return false;
    if (sameAddress(listener.local, listener.family, to))
        return true;
    if (!isUnspecified(listener.local, listener.family))
        return false;
    // An IPv6 socket on every address takes IPv4 connections too unless it is IPv6-only.
    return listener.family == to.family || (listener.family == AF_INET6 && listener.v6only != 1);
}

ListenerOwner ownerOfListeners(const std::vector<TcpSocket> &sockets, const TcpEnd &to, uid_t &uid)
{
    bool any = false;
    for (const TcpSocket &socket : sockets) {
        if (socket.state != TCP_LISTEN || !servesEnd(socket, to))
            continue;
        if (socket.inode == 0 || (any && socket.uid != uid))
            return ListenerOwner::Unknown;
        uid = socket.uid;
        any = true;
    }
    return any ? ListenerOwner::Known : ListenerOwner::None;
}

// An IPv4 address may be taken by an IPv6 socket too, an IPv6 one never by an IPv4 socket.
std::vector<int> familiesServing(const TcpEnd &to)
{
    if (to.family == AF_INET)
        return { AF_INET, AF_INET6 };
    return { AF_INET6 };
}

ListenerOwner listenerOwnerInTables(
    const TcpEnd &to, const char *tcpPath, const char *tcp6Path, uid_t &uid)
{
    std::vector<TcpSocket> sockets;
    for (const int family : familiesServing(to)) {
        if (!tableSockets(family == AF_INET ? tcpPath : tcp6Path, family, sockets))
            return ListenerOwner::Unknown;
    }
    return ownerOfListeners(sockets, to, uid);
}

} // namespace

bool tcpEndOf(const sockaddr *address, socklen_t length, TcpEnd &end)
{
    if (!address)
        return false;
    end = TcpEnd();
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        end.family = AF_INET;
        end.address[0] = in->sin_addr.s_addr;
        end.port = ntohs(in->sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        end.port = ntohs(in6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            end.family = AF_INET;
            std::memcpy(&end.address[0], in6->sin6_addr.s6_addr + 12, 4);
        } else {
            end.family = AF_INET6;
            std::memcpy(end.address, in6->sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

std::string tcpEndText(const TcpEnd &end)
{
    char text[INET6_ADDRSTRLEN] = "?";
    ::inet_ntop(end.family == AF_INET6 ? AF_INET6 : AF_INET, end.address, text, sizeof text);
    const std::string port = ":" + std::to_string(end.port);
    return end.family == AF_INET6 ? "[" + std::string(text) + "]" + port : text + port;
}

bool isLoopback(const TcpEnd &end)
{
    if (end.family == AF_INET) {
        const std::uint32_t host = ntohl(end.address[0]);
        return (host >> 24) == 127 || host == 0;
    }
    if (end.family != AF_INET6)
        return false;
    const std::uint32_t loopback[4] = { 0, 0, 0, htonl(1) };
    return std::memcmp(end.address, loopback, sizeof loopback) == 0
        || isUnspecified(end.address, AF_INET6);
}

bool loopbackPeerUid(int socketDescriptor, uid_t &uid)
{
    TcpEnd local;
    TcpEnd peer;
    return connectionEnds(socketDescriptor, local, peer) && peerOwner(local, peer, uid, false);
}

bool loopbackPeerUidFromProcTable(int socketDescriptor, uid_t &uid)
{
    TcpEnd local;
    TcpEnd peer;
    return connectionEnds(socketDescriptor, local, peer) && peerOwner(local, peer, uid, true);
}

bool loopbackPeerUid(const TcpEnd &local, const TcpEnd &peer, uid_t &uid)
{
    return local.family == peer.family && peerOwner(local, peer, uid, false);
}

ListenerOwner listenerOwner(const TcpEnd &to, uid_t &uid)
{
    std::vector<TcpSocket> sockets;
    for (const int family : familiesServing(to)) {
        switch (dumpSockets(family, 1u << TCP_LISTEN, sockets)) {
        case Diag::Answered:
            continue;
        case Diag::Failed:
            return ListenerOwner::Unknown;
        case Diag::Unavailable: // no sock_diag: the tables, for every family
            return listenerOwnerFromProcTable(to, uid);
        }
    }
    return ownerOfListeners(sockets, to, uid);
}

bool listenerInodesAt(const TcpEnd &at, std::vector<std::uint64_t> &inodes)
{
    std::vector<TcpSocket> sockets;
    const Diag dumped = dumpSockets(at.family, 1u << TCP_LISTEN, sockets);
    if (dumped == Diag::Failed
        || (dumped == Diag::Unavailable
            && !tableSockets(at.family == AF_INET ? procTcp : procTcp6, at.family, sockets)))
        return false;
    inodes.clear();
    for (const TcpSocket &socket : sockets) {
        if (socket.state != TCP_LISTEN || socket.localPort != at.port
            || !sameAddress(socket.local, socket.family, at))
            continue;
        if (socket.inode == 0)
            return false;
        inodes.push_back(socket.inode);
    }
    return true;
}

ListenerOwner listenerOwnerFromProcTable(const TcpEnd &to, uid_t &uid)
{
    return listenerOwnerInTables(to, procTcp, procTcp6, uid);
}

ListenerOwner listenerOwnerFromTables(
    const TcpEnd &to, const std::string &tcpPath, const std::string &tcp6Path, uid_t &uid)
{
    return listenerOwnerInTables(to, tcpPath.c_str(), tcp6Path.c_str(), uid);
}
