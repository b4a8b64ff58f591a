/*
 * Maps socket inodes to the processes holding them by walking /proc: every numeric process
 * directory, then every numeric entry of its fd directory, keeping links of the form
 * socket:[inode] for a wanted inode. A directory that cannot be opened is passed over, so a
 * process that has exited or cannot be read names no holder. processText describes one pid from
 * its comm file and the owner of its /proc directory.
 */
#include "socketholders.h"

#include "accounts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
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
        // Only names that parse whole as a non-negative number pass; "." and ".." are skipped.
        if (end != entry->d_name && *end == '\0' && number >= 0)
            each(number, entry->d_name);
    }
    ::closedir(directory);
}

} // namespace

std::map<std::uint64_t, std::vector<pid_t>> socketHolders(const std::vector<std::uint64_t> &inodes)
{
    std::map<std::uint64_t, std::vector<pid_t>> holders;
    eachNumberIn("/proc", [&](long pid, const char *name) {
        const std::string fds = std::string("/proc/") + name + "/fd/";
        eachNumberIn(fds, [&](long, const char *fd) {
            char link[64];
            // readlink writes no terminator, so one byte is kept free for it. A target of 8 bytes
            // or fewer cannot hold an inode.
            const ssize_t n = ::readlink((fds + fd).c_str(), link, sizeof link - 1);
            if (n <= 8 || std::strncmp(link, "socket:[", 8) != 0)
                return;
            link[n] = '\0';
            const std::uint64_t inode = std::strtoull(link + 8, nullptr, 10);
            // Inode 0 is never matched. Each descriptor is looked up by a linear search of inodes.
            if (inode == 0 || std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
                return;
            std::vector<pid_t> &those = holders[inode];
            // A process holding the same socket on several descriptors is listed once.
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
    // When stat fails, the process is taken to be gone.
    const std::string owner = ::stat(path.c_str(), &info) == 0 ? userText(info.st_uid) : "gone";
    return "pid " + std::to_string(pid) + " (" + (name.empty() ? "?" : name) + ", " + owner + ")";
}
