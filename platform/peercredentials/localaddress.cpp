/*
 * Decides whether an address belongs to this machine by asking the kernel's routing table, over a
 * NETLINK_ROUTE socket, how it would route that one destination: a single RTM_GETROUTE request,
 * one reply datagram read, and the type of the route it names. routeTo opens and closes its own
 * socket on each call, so calls share nothing. An address counts as not this machine's only when
 * the kernel routes it off the machine or reports it unreachable.
 */
#include "localaddress.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Route
{
    Local,
    Elsewhere, // routed off this machine, or no route at all
    Unknown
};

// Any failure along the way (no socket, a short send, no reply or one it cannot read) leaves the
// answer Unknown.
Route routeTo(const TcpEnd &end)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return Route::Unknown;
    const int bytes = end.family == AF_INET ? 4 : 16;
    struct
    {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(16)];
    } request {};
    // The length covers the header, the route and one attribute of the address's own size, e.g. 4
    // bytes and a prefix length of 32 for IPv4; the buffer has room for an IPv6 address either
    // way.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(bytes);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.route.rtm_family = std::uint8_t(end.family);
    request.route.rtm_dst_len = std::uint8_t(8 * bytes);
    auto *destination = reinterpret_cast<rtattr *>(request.attributes);
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(bytes);
    std::memcpy(RTA_DATA(destination), end.address, bytes);

    Route answer = Route::Unknown;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    ssize_t got = -1;
    std::vector<char> buffer(8192);
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
            sizeof kernel)
        == ssize_t(request.header.nlmsg_len)) {
        do {
            got = ::recv(fd, buffer.data(), buffer.size(), 0);
        } while (got < 0 && errno == EINTR);
    }
    int length = int(got);
    for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer.data());
         got > 0 && NLMSG_OK(reply, length); reply = NLMSG_NEXT(reply, length)) {
        if (reply->nlmsg_type == NLMSG_ERROR) {
            // The kernel reports the error as a negated errno.
            const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(reply))->error;
            answer
                = error == ENETUNREACH || error == EHOSTUNREACH ? Route::Elsewhere : Route::Unknown;
            break;
        }
        if (reply->nlmsg_type == RTM_NEWROUTE && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(reply));
            answer = route->rtm_type == RTN_LOCAL ? Route::Local : Route::Elsewhere;
            break;
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

bool isThisMachine(const TcpEnd &end)
{
    if (isLoopback(end))
        return true;
    if (end.family != AF_INET && end.family != AF_INET6)
        return false;
    // Unknown counts as local here, so only a definite Elsewhere lets a caller skip the owner
    // checks.
    return routeTo(end) != Route::Elsewhere;
}
