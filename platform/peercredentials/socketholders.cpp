#include "socketholders.h"

#include "accounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory's entries that are numbers: the processes of /proc, the descriptors of one.
template<typename Each> void eachNumberIn(const std::string &path, Each each)
{
    DIR *directory = ::opendir(path.c_str());
    if (!directory)
        return;
    while (const dirent *entry = ::readdir(directory)) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && number >= 0)
            each(number, entry->d_name);
    }
    ::closedir(directory);
}

} // namespace

bool socketInode(const TcpEnd &local, const TcpEnd &remote, std::uint64_t &inode)
{
    if (local.family != remote.family)
        return false;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    inet_diag_req_v2 &request = message.request;
    request.sdiag_family = std::uint8_t(local.family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(local.port);
    request.id.idiag_dport = htons(remote.port);
    std::memcpy(request.id.idiag_src, local.address, sizeof local.address);
    std::memcpy(request.id.idiag_dst, remote.address, sizeof remote.address);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    std::vector<char> buffer(8192);
    ssize_t got = -1;
    if (::sendto(
            fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == ssize_t(sizeof message)) {
        do {
            got = ::recv(fd, buffer.data(), buffer.size(), 0);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    int length = int(got);
    for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer.data());
         got > 0 && NLMSG_OK(reply, length); reply = NLMSG_NEXT(reply, length)) {
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY
            || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return false; // an error: ENOENT when there is no such socket
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
        if (ntohs(found->id.idiag_sport) != local.port
            || ntohs(found->id.idiag_dport) != remote.port)
            return false;
        inode = found->idiag_inode;
        return true;
    }
    return false;
}

std::map<std::uint64_t, std::vector<pid_t>> socketHolders(const std::vector<std::uint64_t> &inodes)
{
    std::map<std::uint64_t, std::vector<pid_t>> holders;
    eachNumberIn("/proc", [&](long pid, const char *name) {
        const std::string fds = std::string("/proc/") + name + "/fd/";
        eachNumberIn(fds, [&](long, const char *fd) {
            char link[64];
            const ssize_t n = ::readlink((fds + fd).c_str(), link, sizeof link - 1);
            if (n <= 8 || std::strncmp(link, "socket:[", 8) != 0)
                return;
            link[n] = '\0';
            const std::uint64_t inode = std::strtoull(link + 8, nullptr, 10);
            if (inode == 0 || std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
                return;
            std::vector<pid_t> &those = holders[inode];
            if (std::find(those.begin(), those.end(), pid_t(pid)) == those.end())
                those.push_back(pid_t(pid));
        });
    });
    return holders;
}

std::string processText(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid);
    std::string name;
    std::getline(std::ifstream(path + "/comm"), name);
    struct stat info
    {
    };
    const std::string owner = ::stat(path.c_str(), &info) == 0 ? userText(info.st_uid) : "gone";
    return "pid " + std::to_string(pid) + " (" + (name.empty() ? "?" : name) + ", " + owner + ")";
}
