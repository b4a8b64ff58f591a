// The lock that orders starts and status changes of one service: <name>.lock.
#include "scmfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace scm {

ServiceLock::ServiceLock(const std::string &name)
{
    fd_ = open(servicePath(name, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                break;
            }
        }
    }
}

ServiceLock::~ServiceLock()
{
    if (fd_ >= 0)
        close(fd_);
}

} // namespace scm
