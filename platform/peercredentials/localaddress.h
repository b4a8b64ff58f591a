#pragma once

#include "tcpend.h"

// Whether a connection to an address stays on this machine: loopback, or an address the kernel
// routes to this network namespace itself (its LAN address, a second address, a bridge's). Any
// local user may listen there on a free port, so such an address needs the owner checks that a
// loopback one has. Asked of the kernel (a route lookup over netlink, RTN_LOCAL); when it cannot
// answer the address counts as local, so that it is checked rather than trusted. No Qt. Any
// thread.
bool isThisMachine(const TcpEnd &end);
