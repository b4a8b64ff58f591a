#include "socketrows.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <utility>

namespace {

bool sameAddress(const std::uint32_t *reported, int reportedFamily, const TcpEnd &end)
{
    if (reportedFamily == end.family)
        return std::memcmp(reported, end.address, end.family == AF_INET ? 4 : 16) == 0;
    if (reportedFamily == AF_INET6 && end.family == AF_INET) {
        const std::uint32_t mapped[4] = { 0, 0, htonl(0x0000FFFFu), end.address[0] };
        return std::memcmp(reported, mapped, sizeof mapped) == 0;
    }
    return false;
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

TcpRow rowOfDiag(const nlmsghdr *reply)
{
    const auto *message = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
    TcpRow socket;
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
Diag exactRow(const TcpEnd &local, const TcpEnd &remote, TcpRow &socket, bool &found)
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
        socket = rowOfDiag(reply);
        found = true;
        return Diag::Answered;
    }
    return Diag::Failed;
}

// Every socket of the family in one of the states (a bit per state), in full.
Diag dumpRows(int family, std::uint32_t states, std::vector<TcpRow> &sockets)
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
            sockets.push_back(rowOfDiag(reply));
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

// Every row of a table of the family (tcp or tcp6). False when it cannot be read in full or a
// row cannot be parsed: a row we cannot read could be the one that matters. A host without IPv6
// has no tcp6, which is then empty.
bool tableRows(const char *path, int family, std::vector<TcpRow> &sockets)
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
        TcpRow socket;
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

// What an older kernel reports for a socket without a file, where a test asks for it.
void asReported(std::vector<TcpRow> &rows, size_t from)
{
    if (!filelessSocketsReadAsRoot())
        return;
    for (size_t i = from; i < rows.size(); ++i) {
        if (rows[i].inode == 0)
            rows[i].uid = 0;
    }
}

} // namespace

bool isLocalEnd(const TcpRow &row, const TcpEnd &end)
{
    return row.localPort == end.port && sameAddress(row.local, row.family, end);
}

bool isRemoteEnd(const TcpRow &row, const TcpEnd &end)
{
    return row.remotePort == end.port && sameAddress(row.remote, row.family, end);
}

bool KernelRows::connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows)
{
    TcpRow row;
    bool found = false;
    switch (exactRow(local, remote, row, found)) {
    case Diag::Answered:
        if (found && isLocalEnd(row, local) && isRemoteEnd(row, remote)) {
            rows.push_back(row);
            asReported(rows, rows.size() - 1);
        }
        return true;
    case Diag::Failed:
        return false;
    case Diag::Unavailable:
        break;
    }
    return ProcTableRows().connection(local, remote, rows);
}

bool KernelRows::listeners(int family, std::vector<TcpRow> &rows)
{
    const size_t from = rows.size();
    switch (dumpRows(family, 1u << TCP_LISTEN, rows)) {
    case Diag::Answered:
        asReported(rows, from);
        return true;
    case Diag::Failed:
        return false;
    case Diag::Unavailable:
        break;
    }
    rows.resize(from);
    return ProcTableRows().listeners(family, rows);
}

ProcTableRows::ProcTableRows(std::string tcpPath, std::string tcp6Path)
    : tcpPath(std::move(tcpPath))
    , tcp6Path(std::move(tcp6Path))
{ }

bool ProcTableRows::read(int family, std::vector<TcpRow> &rows) const
{
    const size_t from = rows.size();
    if (!tableRows((family == AF_INET ? tcpPath : tcp6Path).c_str(), family, rows))
        return false;
    asReported(rows, from);
    return true;
}

bool ProcTableRows::connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows)
{
    // An IPv4 end may be held by an IPv6 socket, which tcp6 lists in mapped form.
    std::vector<TcpRow> all;
    if ((local.family == AF_INET && !read(AF_INET, all)) || !read(AF_INET6, all))
        return false;
    for (const TcpRow &row : all) {
        if (isLocalEnd(row, local) && isRemoteEnd(row, remote))
            rows.push_back(row);
    }
    return true;
}

bool ProcTableRows::listeners(int family, std::vector<TcpRow> &rows)
{
    std::vector<TcpRow> all;
    if (!read(family, all))
        return false;
    for (const TcpRow &row : all) {
        if (row.state == TCP_LISTEN)
            rows.push_back(row);
    }
    return true;
}

GivenRows::GivenRows(std::vector<TcpRow> rows, bool readable)
    : given(std::move(rows))
    , readable(readable)
{ }

bool GivenRows::connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows)
{
    for (const TcpRow &row : given) {
        if (isLocalEnd(row, local) && isRemoteEnd(row, remote))
            rows.push_back(row);
    }
    return readable;
}

bool GivenRows::listeners(int family, std::vector<TcpRow> &rows)
{
    for (const TcpRow &row : given) {
        if (row.family == family && row.state == TCP_LISTEN)
            rows.push_back(row);
    }
    return readable;
}

bool filelessSocketsReadAsRoot()
{
    const char *value = std::getenv("CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT");
    return value && std::strcmp(value, "1") == 0;
}
