// The controller's side: status queries read the status file; controls go over the
// service's Unix socket to its dispatcher, which answers with the status.
#include "scmfiles.h"
#include "scmhandle.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace scm;

namespace {

// Windows gives a service 30 seconds to handle a control.
constexpr int kControlTimeoutMs = 30000;

// Maps a control to the access right its handle must hold: stop needs SERVICE_STOP, pause and
// continue share SERVICE_PAUSE_CONTINUE, and every other code, including 128 to 255, needs
// SERVICE_USER_DEFINED_CONTROL.
DWORD rightFor(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
        return SERVICE_INTERROGATE;
    default:
        return SERVICE_USER_DEFINED_CONTROL;
    }
}

} // namespace

extern "C" BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    // The answer comes from the status file alone, which readStatus already reports as STOPPED
    // once the recorded process is gone, so the service is never contacted.
    Handle *h = serviceHandle(service, SERVICE_QUERY_STATUS);
    if (!h)
        return FALSE;
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *status = readStatus(h->name).status;
    return TRUE;
}

extern "C" BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    // Only STOP through INTERROGATE (1 to 4) and the service's own codes 128 to 255 pass, so
    // SHUTDOWN (5) is refused here as a parameter error.
    bool known = (control >= SERVICE_CONTROL_STOP && control <= SERVICE_CONTROL_INTERROGATE)
        || (control >= 128 && control <= 255);
    if (!known || !status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Handle *h = serviceHandle(service, rightFor(control));
    if (!h)
        return FALSE;
    // The caller's status is filled from the file before any refusal, so a failed call still shows
    // the state and exit code.
    StatusFile current = readStatus(h->name);
    *status = current.status;
    if (current.status.dwCurrentState == SERVICE_STOPPED) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    // A live process that never started its dispatcher has no socket to take controls.
    if (!current.dispatcher) {
        SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        return FALSE;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = servicePath(h->name, ".sock");
    // sun_path must hold the path and its terminating zero, hence >= rather than >.
    if (path.size() >= sizeof address.sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // A permission error on the socket, which the dispatcher makes 0600, becomes access denied;
    // any other failure, such as no listener, means the service is not running.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        SetLastError(
            error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    ControlRequest request { kControlMagic, control };
    ControlReply reply {};
    bool ok = writeAll(fd, &request, sizeof request, kControlTimeoutMs)
        && readAll(fd, &reply, sizeof reply, kControlTimeoutMs);
    // errno is taken before close, which may change it.
    int error = errno;
    close(fd);
    if (!ok) {
        // A dispatcher that closes without answering has ended: the service stopped.
        SetLastError(error == ETIMEDOUT ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE);
        return FALSE;
    }
    // A reply without the magic did not come from a dispatcher speaking this protocol.
    if (reply.magic != kControlMagic) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *status = reply.status;
    // The dispatcher's status is returned even when it refused the control, and its refusal code
    // becomes the last error.
    if (reply.error != ERROR_SUCCESS) {
        SetLastError(reply.error);
        return FALSE;
    }
    return TRUE;
}
