#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Which processes hold a socket: the kernel names them, as each process's open descriptors
// (/proc/<pid>/fd) link to "socket:[inode]". Reading the descriptors of other users' processes
// takes root; what cannot be read names no holder. No Qt. Any thread.

// For each of the inodes, the processes that hold it; an inode nobody holds has no entry.
std::map<std::uint64_t, std::vector<pid_t>> socketHolders(const std::vector<std::uint64_t> &inodes);

// "pid 4242 (python3, uid 65534 (nobody))".
std::string processText(pid_t pid);
