#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>

// One end of a TCP connection. An IPv4 address that an IPv6 socket holds in mapped form
// (::ffff:a.b.c.d) is kept as the IPv4 address it is. No Qt.
struct TcpEnd
{
    int family = AF_UNSPEC; // AF_INET or AF_INET6
    std::uint32_t address[4] = {}; // network order; an IPv4 address in the first word
    std::uint16_t port = 0; // host order
};

// False for anything but an IPv4 or IPv6 address.
bool tcpEndOf(const sockaddr *address, socklen_t length, TcpEnd &end);
// "127.0.0.1:1433", "[::1]:1433".
std::string tcpEndText(const TcpEnd &end);
// An address whose connections stay on this machine's loopback: 127.0.0.0/8, ::1, and the
// unspecified addresses 0.0.0.0 and ::, which Linux connects to the loopback.
bool isLoopback(const TcpEnd &end);
