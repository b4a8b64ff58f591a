// Whole reads and writes on the manager's pipes and sockets.
#include "scmfiles.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scm {

namespace {

// Loops until every byte has moved, taking whatever each read or send returns: 100 bytes arriving
// as 60 then 40 take two passes.
bool transferAll(int fd, char *data, size_t size, bool sending, int timeoutMs)
{
    while (size > 0) {
        // The timeout applies to each wait separately, not to the whole transfer, so a slow but
        // steady peer never times out.
        if (timeoutMs >= 0) {
            pollfd pfd { fd, short(sending ? POLLOUT : POLLIN), 0 };
            const int ready = poll(&pfd, 1, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                errno = ready == 0 ? ETIMEDOUT : errno;
                return false;
            }
        }
        ssize_t n;
        if (sending) {
            // A socket whose reader has gone must fail the write, not raise SIGPIPE.
            n = send(fd, data, size, MSG_NOSIGNAL);
            // Pipes are not sockets, so they fall back to a plain write.
            if (n < 0 && errno == ENOTSOCK)
                n = write(fd, data, size);
        } else {
            n = read(fd, data, size);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of zero bytes means the other end closed before size was reached.
            errno = n == 0 ? ECONNRESET : errno;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool readAll(int fd, void *data, size_t size, int timeoutMs)
{
    return transferAll(fd, static_cast<char *>(data), size, false, timeoutMs);
}

bool writeAll(int fd, const void *data, size_t size, int timeoutMs)
{
    // Sending only reads from the buffer, so dropping const is harmless here.
    return transferAll(fd, static_cast<char *>(const_cast<void *>(data)), size, true, timeoutMs);
}

} // namespace scm
