#pragma once

#include "tcpend.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The rows of the kernel's table of TCP sockets, as read, with no judgement on them: whose a
// socket is is the socket table's policy (sockettable.h). Both ways of reading give the same
// rows: sock_diag, and /proc/net/tcp and tcp6 where the kernel offers no sock_diag for TCP.
// Tests feed rows of their own (GivenRows), as other kernels give them. No Qt. Any thread; one
// source object on one thread at a time.

// One socket of the table, its ends as the kernel holds them (a dual-stack socket's IPv4 ends
// in mapped form, ::ffff:a.b.c.d).
struct TcpRow
{
    int family = 0; // AF_INET or AF_INET6
    std::uint32_t local[4] = {};
    std::uint16_t localPort = 0;
    std::uint32_t remote[4] = {};
    std::uint16_t remotePort = 0;
    int state = 0; // TCP_ESTABLISHED, TCP_LISTEN, ...
    uid_t uid = 0;
    std::uint64_t inode = 0; // 0: no file holds the socket
    int v6only = -1; // -1: not said (the /proc tables never say)
};

// Whether a row's local end is `end` (an IPv4 end also in an IPv6 row's mapped form).
bool isLocalEnd(const TcpRow &row, const TcpEnd &end);
bool isRemoteEnd(const TcpRow &row, const TcpEnd &end);

class SocketRows
{
public:
    virtual ~SocketRows() = default;
    // Adds the rows whose local end is `local` and whose remote end is `remote` (at most one
    // on a kernel) to `rows`. False when the table could not be read: then nothing is known.
    virtual bool connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows)
        = 0;
    // Adds every listening row of the family to `rows`. False when the table could not be read.
    virtual bool listeners(int family, std::vector<TcpRow> &rows) = 0;
};

// This machine's kernel: sock_diag, else (no sock_diag for TCP) the /proc tables.
class KernelRows : public SocketRows
{
public:
    bool connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows) override;
    bool listeners(int family, std::vector<TcpRow> &rows) override;
};

// Tables in the layout of /proc/net/tcp and tcp6, by default the kernel's; a tcp6 that does
// not exist reads as empty, as on a host without IPv6. A table with a row that cannot be parsed
// cannot be read: that row could be the one that matters.
class ProcTableRows : public SocketRows
{
public:
    ProcTableRows(std::string tcpPath = "/proc/net/tcp", std::string tcp6Path = "/proc/net/tcp6");
    bool connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows) override;
    bool listeners(int family, std::vector<TcpRow> &rows) override;

private:
    bool read(int family, std::vector<TcpRow> &rows) const;

    std::string tcpPath;
    std::string tcp6Path;
};

// Rows a test gives, as some kernel would report them; `readable` false: a table that cannot
// be read.
class GivenRows : public SocketRows
{
public:
    explicit GivenRows(std::vector<TcpRow> rows, bool readable = true);
    bool connection(const TcpEnd &local, const TcpEnd &remote, std::vector<TcpRow> &rows) override;
    bool listeners(int family, std::vector<TcpRow> &rows) override;

private:
    std::vector<TcpRow> given;
    bool readable;
};

// For the tests of the agent only: when the environment holds
// CORVANE_TEST_FILELESS_SOCKETS_AS_ROOT=1, the kernel's rows of sockets without a file read as
// root's, as kernels before 2025 report them (sock_diag and /proc alike), so that a test on a
// newer kernel sees what Debian 12's 6.1 answers. Read at every lookup.
bool filelessSocketsReadAsRoot();
