// The lock that orders starts and status changes of one service: <name>.lock.
#include "scmfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace scm {

ServiceLock::ServiceLock(const std::string &name)
{
    m_fd = open(servicePath(name, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd >= 0) {
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                break;
            }
        }
    }
}

ServiceLock::~ServiceLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace scm
