#include "peercredentials.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One end of a TCP connection in the kernel's own byte order: addresses as the network order
// words, the port in host order.
struct Endpoint
{
    int family = AF_UNSPEC;
    quint32 address[4] = {};
    quint16 port = 0;
};

bool endpointOf(const sockaddr_storage &storage, Endpoint &end)
{
    if (storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
        end.family = AF_INET;
        end.address[0] = in->sin_addr.s_addr;
        end.port = ntohs(in->sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        end.port = ntohs(in6->sin6_port);
        // A client that came in over IPv4 to a dual-stack socket has a socket of IPv4.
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
bool hasOwner(int state, quint64 inode)
{
    return isFullSocketState(state) && (inode != 0 || state == TCP_ESTABLISHED);
}

// An IPv4 end as an IPv6 socket holds it: ::ffff:a.b.c.d. A dual-stack socket that talks to
// an IPv4 address keeps its ends in this form, and both lookups report them so.
Endpoint mappedForm(const Endpoint &end)
{
    Endpoint mapped = end;
    if (end.family != AF_INET)
        return mapped;
    mapped.family = AF_INET6;
    mapped.address[0] = 0;
    mapped.address[1] = 0;
    mapped.address[2] = htonl(0x0000FFFFu);
    mapped.address[3] = end.address[0];
    return mapped;
}

bool sameAddress(const quint32 *reported, int reportedFamily, const Endpoint &end)
{
    if (reportedFamily == end.family)
        return std::memcmp(reported, end.address,
                   end.family == AF_INET ? sizeof(quint32) : sizeof end.address)
            == 0;
    if (reportedFamily == AF_INET6 && end.family == AF_INET)
        return std::memcmp(reported, mappedForm(end).address, sizeof end.address) == 0;
    return false;
}

// The socket whose local end is local and whose remote end is remote, through one exact
// lookup of sock_diag.
enum class Lookup
{
    Found,
    Missing,
    Unavailable
};

Lookup ownerByDiag(const Endpoint &local, const Endpoint &remote, uid_t &uid)
{
    const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0)
        return Lookup::Unavailable;

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(local.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    std::memcpy(message.request.id.idiag_src, local.address, sizeof local.address);
    std::memcpy(message.request.id.idiag_dst, remote.address, sizeof remote.address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    Lookup result = Lookup::Unavailable;
    if (::sendto(link, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
            sizeof kernel)
        == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        ssize_t got;
        do {
            got = ::recv(link, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        int length = int(got);
        for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer); got > 0 && NLMSG_OK(reply, length);
             reply = NLMSG_NEXT(reply, length)) {
            if (reply->nlmsg_type == NLMSG_ERROR) {
                const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(reply));
                // ENOENT: no such socket. Anything else (no diag module for TCP): ask /proc.
                result = error->error == -ENOENT ? Lookup::Missing : Lookup::Unavailable;
                break;
            }
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY
                || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            // An IPv6 socket that reached us over IPv4 answers with its ends in mapped form.
            const int family = socket->idiag_family;
            const bool same = ntohs(socket->id.idiag_sport) == local.port
                && ntohs(socket->id.idiag_dport) == remote.port
                && sameAddress(socket->id.idiag_src, family, local)
                && sameAddress(socket->id.idiag_dst, family, remote);
            if (!same || !hasOwner(socket->idiag_state, socket->idiag_inode)) {
                result = Lookup::Missing;
                break;
            }
            uid = uid_t(socket->idiag_uid);
            result = Lookup::Found;
            break;
        }
    }
    ::close(link);
    return result;
}

// "0100007F:1F90" as /proc/net/tcp prints an IPv4 end; tcp6 prints four such words.
QByteArray procText(const Endpoint &end)
{
    const int words = end.family == AF_INET ? 1 : 4;
    QByteArray text;
    for (int i = 0; i < words; ++i)
        text += QByteArray::number(end.address[i], 16).toUpper().rightJustified(8, '0');
    return text + ':' + QByteArray::number(end.port, 16).toUpper().rightJustified(4, '0');
}

enum class Row
{
    Owned,
    Ownerless,
    Missing
};

Row ownerInTable(const QString &path, const Endpoint &local, const Endpoint &remote, uid_t &uid)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return Row::Missing;
    const QByteArray wantedLocal = procText(local);
    const QByteArray wantedRemote = procText(remote);
    table.readLine(); // the column heads
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
        // inode ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields.at(1) != wantedLocal || fields.at(2) != wantedRemote)
            continue;
        bool stateOk = false;
        bool uidOk = false;
        bool inodeOk = false;
        const int state = fields.at(3).toInt(&stateOk, 16);
        const uint owner = fields.at(7).toUInt(&uidOk);
        const quint64 inode = fields.at(9).toULongLong(&inodeOk);
        if (!stateOk || !uidOk || !inodeOk || !hasOwner(state, inode))
            return Row::Ownerless;
        uid = uid_t(owner);
        return Row::Owned;
    }
    return Row::Missing;
}

bool ownerByProc(const Endpoint &local, const Endpoint &remote, uid_t &uid)
{
    if (local.family == AF_INET6)
        return ownerInTable(QStringLiteral("/proc/net/tcp6"), local, remote, uid) == Row::Owned;
    // An IPv4 connection's peer may be an IPv6 socket that tcp6 lists in mapped form.
    const Row plain = ownerInTable(QStringLiteral("/proc/net/tcp"), local, remote, uid);
    if (plain != Row::Missing)
        return plain == Row::Owned;
    return ownerInTable(QStringLiteral("/proc/net/tcp6"), mappedForm(local), mappedForm(remote),
               uid)
        == Row::Owned;
}

bool endpointOf(const QHostAddress &address, quint16 port, Endpoint &end)
{
    end.port = port;
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4); // mapped addresses included
    if (isIpv4) {
        end.family = AF_INET;
        end.address[0] = htonl(ipv4);
        return true;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    end.family = AF_INET6;
    std::memcpy(end.address, ipv6.c, 16);
    return true;
}

// Both ends of the connection, seen from our side.
bool connectionEnds(int socketDescriptor, Endpoint &local, Endpoint &peer)
{
    sockaddr_storage ours {};
    sockaddr_storage theirs {};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(socketDescriptor, reinterpret_cast<sockaddr *>(&ours), &oursLength) != 0
        || ::getpeername(socketDescriptor, reinterpret_cast<sockaddr *>(&theirs), &theirsLength)
            != 0)
        return false;
    return endpointOf(ours, local) && endpointOf(theirs, peer) && local.family == peer.family;
}

// The peer's socket: its local end is our peer, its remote end is us.
bool ownerOfPeer(const Endpoint &local, const Endpoint &peer, uid_t &uid)
{
    switch (ownerByDiag(peer, local, uid)) {
    case Lookup::Found:
        return true;
    case Lookup::Missing:
        return false;
    case Lookup::Unavailable:
        break;
    }
    return ownerByProc(peer, local, uid);
}

} // namespace

bool loopbackPeerUid(int socketDescriptor, uid_t &uid)
{
    Endpoint local;
    Endpoint peer;
    return connectionEnds(socketDescriptor, local, peer) && ownerOfPeer(local, peer, uid);
}

bool loopbackPeerUidFromProcTable(int socketDescriptor, uid_t &uid)
{
    Endpoint local;
    Endpoint peer;
    return connectionEnds(socketDescriptor, local, peer) && ownerByProc(peer, local, uid);
}

bool loopbackPeerUid(const QHostAddress &localAddress, quint16 localPort,
    const QHostAddress &peerAddress, quint16 peerPort, uid_t &uid)
{
    Endpoint local;
    Endpoint peer;
    if (!endpointOf(localAddress, localPort, local) || !endpointOf(peerAddress, peerPort, peer)
        || local.family != peer.family)
        return false;
    return ownerOfPeer(local, peer, uid);
}

namespace {

// "0100007F" (IPv4) or four such words (IPv6), as /proc/net prints an address.
bool addressOfProcText(const QByteArray &text, QHostAddress &address)
{
    if (text.size() != 8 && text.size() != 32)
        return false;
    quint32 words[4] = {};
    for (int i = 0; i < text.size() / 8; ++i) {
        bool ok = false;
        words[i] = quint32(text.mid(i * 8, 8).toULong(&ok, 16));
        if (!ok)
            return false;
    }
    if (text.size() == 8) {
        address = QHostAddress(ntohl(words[0]));
        return true;
    }
    Q_IPV6ADDR bytes;
    std::memcpy(bytes.c, words, 16);
    address = QHostAddress(bytes);
    return true;
}

} // namespace

bool listenersOn(quint16 port, QList<TcpListener> &listeners)
{
    listeners.clear();
    const QByteArray wantedPort = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *path : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile table(QString::fromLatin1(path));
        // Without IPv6 there is no tcp6; without the IPv4 table nothing can be said.
        if (!table.open(QIODevice::ReadOnly)) {
            if (std::strcmp(path, "/proc/net/tcp") == 0)
                return false;
            continue;
        }
        table.readLine(); // the column heads
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || fields.at(3).toInt(nullptr, 16) != TCP_LISTEN)
                continue;
            const QList<QByteArray> local = fields.at(1).split(':');
            if (local.size() != 2 || local.at(1) != wantedPort)
                continue;
            TcpListener listener;
            bool uidOk = false;
            listener.uid = uid_t(fields.at(7).toUInt(&uidOk));
            // A line we cannot read could be the one that matters.
            if (!uidOk || !addressOfProcText(local.at(0), listener.address))
                return false;
            listeners.append(listener);
        }
    }
    return true;
}
