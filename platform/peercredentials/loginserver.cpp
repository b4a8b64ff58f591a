#include "loginserver.h"

#include "accounts.h"
#include "sockettable.h"

bool mayCarryLogin(int fd, const std::string &server, uid_t &owner, std::string &refusal)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    TcpEnd peer;
    const std::string where
        = ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0
            && tcpEndOf(reinterpret_cast<sockaddr *>(&address), length, peer)
        ? tcpEndText(peer)
        : std::string("(not connected)");
    if (!loopbackPeerUid(fd, owner)) {
        refusal = "who serves " + server + " " + where
            + " is not known to this machine's kernel: the login was not sent";
        return false;
    }
    if (mayServeLogins(owner))
        return true;
    refusal = server + " " + where + " is served by " + userText(owner)
        + ", not by root or a system account: the login was not sent";
    return false;
}
