#pragma once

#include "checked.h"

#include <string>
#include <sys/socket.h>
#include <sys/types.h>

// Whether a connection to a server on this machine may carry one of our logins. Any local user
// can listen on a free port, on an address beside the real server's or in its place while it is
// down; a login sent there is theirs. Only a server whose end of the very connection belongs to
// root or to a system account (see accounts.h) gets it. No Qt. Any thread.

// fd: a connected TCP socket; server: what it is to reach, for the reason ("SQL Server"). The
// owner of the server's end when the kernel names root or a system account. Refused when it
// names someone else, unknown or absent when it names nobody; the reason names the server's
// address, e.g. "SQL Server 127.0.0.1:1433 is served by uid 65534 (nobody), not by root or a
// system account: the login was not sent".
Checked<uid_t> mayCarryLogin(int fd, const std::string &server);

// Whether a connection to `to` is worth making: refused, with the reason as above (naming the
// listener's address and user), when the socket table names the sockets that would take it as
// another user's than root's or a system account's. Fine when it names such an account, none,
// or it cannot tell: the connection, once made, is checked by mayCarryLogin. Passing such a
// listener by costs no connection, so one that never accepts holds nothing up.
Status mayTryServer(const sockaddr *to, socklen_t length, const std::string &server);

// Connects fd, a TCP socket, to address within timeoutMs, without sending anything: the
// connection a check above is then made on. 0, or the error (ETIMEDOUT when the time ran
// out). The socket's blocking mode is left as it was.
int connectWithin(int fd, const sockaddr *address, socklen_t length, long timeoutMs);
