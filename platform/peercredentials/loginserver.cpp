/*
 * Guards logins sent to servers on this machine by checking who owns the server's socket.
 * mayTryServer looks up the listener before any connection and can only refuse. connectWithin then
 * connects without sending anything. mayCarryLogin checks the peer socket of the resulting
 * connection and hands back its owner only for root or a system account. Both checks build their
 * refusal with servedByRefusal, so it reads the same in either.
 */
#include "loginserver.h"

#include "accounts.h"
#include "sockettable.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>

namespace {

std::string servedByRefusal(const std::string &server, const std::string &where, uid_t owner)
{
    return server + " " + where + " is served by " + userText(owner)
        + ", not by root or a system account: the login was not sent";
}

} // namespace

Checked<uid_t> mayCarryLogin(int fd, const std::string &server)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    TcpEnd peer;
    // The address only names the server in the reason. A descriptor whose peer cannot be read is
    // still looked up, and its reason then says "(not connected)".
    const std::string where
        = ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0
            && tcpEndOf(reinterpret_cast<sockaddr *>(&address), length, peer)
        ? tcpEndText(peer)
        : std::string("(not connected)");
    const Checked<uid_t> owner = loopbackPeerUid(fd);
    if (!owner.ok()) {
        const std::string why = "who serves " + server + " " + where
            + " is not known to this machine's kernel: the login was not sent";
        return owner.isAbsent() ? Status::absent(why) : Status::unknown(why);
    }
    if (mayServeLogins(owner.value()))
        return owner;
    return Status::refused(servedByRefusal(server, where, owner.value()));
}

Status mayTryServer(const sockaddr *to, socklen_t length, const std::string &server)
{
    TcpEnd end;
    // An address that is no TCP end is not this check's to refuse, so the connection goes ahead.
    if (!tcpEndOf(to, length, end))
        return Status::fine();
    const Checked<uid_t> owner = listenerOwner(end);
    if (!owner.ok() || mayServeLogins(owner.value()))
        return Status::fine();
    return Status::refused(servedByRefusal(server, tcpEndText(end), owner.value()));
}

int connectWithin(int fd, const sockaddr *address, socklen_t length, long timeoutMs)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // A blocking socket is made non-blocking so that connect returns EINPROGRESS instead of
    // waiting without a limit. The flags read here are put back at the end.
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0))
        return errno;
    int error = ::connect(fd, address, length) == 0 ? 0 : errno;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time left is worked out again on each round, so EINTR does not stretch the deadline. For
    // example, with 2000 ms and an interrupt after 500 ms, poll runs again with about 1500 ms.
    while (error == EINPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = ETIMEDOUT;
            break;
        }
        pollfd waiting { fd, POLLOUT, 0 };
        const int ready = ::poll(&waiting, 1, int(left.count()));
        // A poll error other than EINTR replaces error and ends the loop. A zero return goes back
        // to the deadline check, which turns it into ETIMEDOUT.
        if (ready < 0 && errno != EINTR)
            error = errno;
        if (ready <= 0)
            continue;
        socklen_t size = sizeof error;
        // SO_ERROR holds the connect's outcome, 0 on success, and either value ends the loop.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
    }
    if ((flags & O_NONBLOCK) == 0)
        ::fcntl(fd, F_SETFL, flags);
    return error;
}
