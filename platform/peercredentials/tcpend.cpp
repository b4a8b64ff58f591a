/*
 * Turns socket addresses into TcpEnd values, prints them and judges whether they stay on loopback;
 * tcpEndOf folds IPv4-mapped IPv6 addresses into plain IPv4 so ends from dual-stack and IPv4
 * sockets compare alike.
 */
#include "tcpend.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

bool tcpEndOf(const sockaddr *address, socklen_t length, TcpEnd &end)
{
    if (!address)
        return false;
    // Reset first, so words an IPv4 end leaves unused stay zero.
    end = TcpEnd();
    // A buffer shorter than the full structure is refused rather than read past.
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
        // In host order the top byte is the first octet: 127.x.y.z gives 127.
        return (host >> 24) == 127 || host == 0;
    }
    if (end.family != AF_INET6)
        return false;
    // htonl puts ::1's one set bit in the address's last byte.
    const std::uint32_t loopback[4] = { 0, 0, 0, htonl(1) };
    const std::uint32_t unspecified[4] = {};
    return std::memcmp(end.address, loopback, sizeof loopback) == 0
        || std::memcmp(end.address, unspecified, sizeof unspecified) == 0;
}
