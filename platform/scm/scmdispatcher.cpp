// The service process's side: the control dispatcher owns <name>.sock, runs the service's
// entry on a thread of its own and hands each control to the registered handler, one at a
// time, on the dispatcher's thread. Every set-status call rewrites <name>.status.
#include "scmfiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace scm;

namespace {

// How long the dispatcher waits for a controller's request and for its reply to be taken; controls
// are served one at a time, so this bounds how long one client can hold the loop.
constexpr int kRequestTimeoutMs = 5000;

// State shared by the dispatcher loop, the service thread and handler registration, all guarded by
// mutex; the address of the single instance is the status handle.
struct Dispatch
{
    std::mutex mutex;
    // Set from socket set-up until the dispatcher returns; while set, a second dispatcher in the
    // same process is refused.
    bool active = false;
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;
    // The last reported status with the pid and start time read at start; every SetServiceStatus
    // rewrites the file from it.
    StatusFile status;
    // Self-pipe: SetServiceStatus writes a byte to the write end on STOPPED so the dispatcher's
    // poll wakes and sees the state.
    int wake[2] = { -1, -1 };
};

Dispatch dispatch;

// Arguments after the program path on this process's command line: the start arguments.
std::vector<std::string> startArguments()
{
    // /proc/self/cmdline ends each argument with a zero byte; e.g. "svc\0-v\0" splits into "svc"
    // and "-v", and dropping the program path leaves {"-v"}.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t begin = 0;
    while (begin < all.size()) {
        size_t end = all.find('\0', begin);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(begin, end - begin));
        begin = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

// Whether the manager started this very process for the service.
bool startedByManager(const std::string &name)
{
    // Without CORVANE_SCM_SERVICE naming exactly this service, the process is not taken as started
    // by the manager.
    const char *marker = std::getenv("CORVANE_SCM_SERVICE");
    if (!marker || name != marker)
        return false;
    ServiceLock lock(name); // the starter holds it until our status is written
    StatusFile status = readStatus(name);
    // The status must name this pid in a live state; readStatus already turns a pid that no longer
    // runs into STOPPED.
    return status.pid == getpid() && status.status.dwCurrentState != SERVICE_STOPPED;
}

// Creates the listening socket at <name>.sock and makes it owner-only, so connecting needs write
// permission on it; on failure the error code goes to *error and -1 is returned.
int bindControlSocket(const std::string &name, DWORD *error)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = servicePath(name, ".sock");
    if (path.size() >= sizeof address.sun_path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    unlink(path.c_str()); // left behind by a process that died
    // bind fails on an existing path, hence the unlink before it; a failure of bind, chmod or
    // listen is reported as access denied.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        *error = ERROR_ACCESS_DENIED;
        close(fd);
        return -1;
    }
    return fd;
}

// Windows' rules for a control in the current state; ERROR_SUCCESS lets it through.
DWORD refusal(DWORD control, const SERVICE_STATUS &status, bool hasHandler)
{
    // Checks run in order, so a stopped service is not active before an unknown code is judged;
    // e.g. STOP to a RUNNING service that accepts only pause and continue gives
    // ERROR_INVALID_SERVICE_CONTROL.
    DWORD state = status.dwCurrentState;
    if (state == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    bool known = (control >= SERVICE_CONTROL_STOP && control <= SERVICE_CONTROL_INTERROGATE)
        || (control >= 128 && control <= 255);
    if (!known)
        return ERROR_INVALID_PARAMETER;
    // INTERROGATE needs only a handler and passes even while start or stop is pending.
    if (control == SERVICE_CONTROL_INTERROGATE)
        return hasHandler ? ERROR_SUCCESS : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // Every other control waits until the service leaves START_PENDING and STOP_PENDING; codes 128
    // to 255 need no bit in dwControlsAccepted.
    if (!hasHandler || state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control == SERVICE_CONTROL_STOP && !(status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
        return ERROR_INVALID_SERVICE_CONTROL;
    if ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
        && !(status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) {
        return ERROR_INVALID_SERVICE_CONTROL;
    }
    return ERROR_SUCCESS;
}

// Serves one connection: one request, refused or passed to the handler, then one reply. A short or
// foreign request is dropped with no reply.
void serveControl(int client)
{
    ControlRequest request {};
    if (!readAll(client, &request, sizeof request, kRequestTimeoutMs)
        || request.magic != kControlMagic)
        return;
    // Handler and status are copied under the lock, so the refusal is judged on one consistent
    // snapshot.
    LPHANDLER_FUNCTION handler;
    SERVICE_STATUS status;
    {
        std::lock_guard<std::mutex> lock(dispatch.mutex);
        handler = dispatch.handler;
        status = dispatch.status.status;
    }
    ControlReply reply { kControlMagic, refusal(request.control, status, handler != nullptr), {} };
    // The handler reports its own status changes, so the lock is not held around it.
    if (reply.error == ERROR_SUCCESS)
        handler(request.control);
    {
        std::lock_guard<std::mutex> lock(dispatch.mutex);
        // Read again after the handler, so the controller sees e.g. the STOP_PENDING the handler
        // just set rather than the state before.
        reply.status = dispatch.status.status;
    }
    // A failed write is ignored; the controller then gets no reply and reports the service as not
    // active or timed out.
    writeAll(client, &reply, sizeof reply, kRequestTimeoutMs);
}

} // namespace

// Runs on the calling thread until the service reports STOPPED: checks the manager started this
// process, opens the control socket, marks the status file as having a dispatcher, runs
// lpServiceProc on its own thread and serves controls.
extern "C" BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table)
{
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char *marker = std::getenv("CORVANE_SCM_SERVICE");
    const SERVICE_TABLE_ENTRYW *entry = nullptr;
    // The table ends at the first entry with a null name; of several entries matching
    // CORVANE_SCM_SERVICE the last one wins.
    for (const SERVICE_TABLE_ENTRYW *e = table; e->lpServiceName; ++e) {
        if (marker && toUtf8(e->lpServiceName) == marker)
            entry = e;
    }
    std::string name = entry ? toUtf8(entry->lpServiceName) : std::string();
    if (!entry || !startedByManager(name)) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(dispatch.mutex);
        if (dispatch.active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
    }
    DWORD error = ERROR_SUCCESS;
    int listener = bindControlSocket(name, &error);
    if (listener < 0) {
        SetLastError(error);
        return FALSE;
    }
    int wake[2];
    // A non-blocking read end lets the drain below stop once the pipe is empty instead of
    // blocking.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(listener);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(dispatch.mutex);
        dispatch.active = true;
        dispatch.name = name;
        dispatch.handler = nullptr;
        dispatch.wake[0] = wake[0];
        dispatch.wake[1] = wake[1];
        // Pid and start time stay as already recorded in the file; only the dispatcher flag is
        // added, which ControlService requires before it connects.
        dispatch.status = readStatus(name);
        dispatch.status.dispatcher = true;
        writeStatus(name, dispatch.status);
    }

    // argv[0] is the service name, followed by this process's own arguments; the vectors outlive
    // the service thread because it is joined before returning.
    std::vector<std::wstring> wideArgs { fromUtf8(name) };
    for (const std::string &arg : startArguments())
        wideArgs.push_back(fromUtf8(arg));
    std::vector<LPWSTR> argv;
    for (auto &arg : wideArgs)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::thread serviceThread(entry->lpServiceProc, DWORD(wideArgs.size()), argv.data());

    // The state is checked before each poll; a STOPPED status also writes to the pipe, so a
    // blocked poll returns and the loop ends.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(dispatch.mutex);
            if (dispatch.status.status.dwCurrentState == SERVICE_STOPPED)
                break;
        }
        pollfd fds[2] = { { listener, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0)
            continue;
        // The pipe only wakes the loop; its bytes carry nothing and are drained.
        if (fds[1].revents) {
            char drain[64];
            while (read(wake[0], drain, sizeof drain) > 0) { }
        }
        // Controls run one at a time on this thread, so the handler runs here and a slow one
        // delays the next control.
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serveControl(client);
                close(client);
            }
        }
    }
    // After the service thread ends, the socket file is removed so later controllers find no
    // listener.
    serviceThread.join();
    close(listener);
    unlink(servicePath(name, ".sock").c_str());
    {
        std::lock_guard<std::mutex> lock(dispatch.mutex);
        dispatch.active = false;
        dispatch.handler = nullptr;
        close(dispatch.wake[0]);
        close(dispatch.wake[1]);
        dispatch.wake[0] = dispatch.wake[1] = -1;
    }
    return TRUE;
}

// Valid only while the dispatcher is active and for the name it serves; a second call replaces the
// handler, and the handle returned is the shared state's address, which SetServiceStatus compares
// against.
extern "C" SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(
    LPCWSTR serviceName, LPHANDLER_FUNCTION handler)
{
    std::lock_guard<std::mutex> lock(dispatch.mutex);
    if (!dispatch.active || toUtf8(serviceName) != dispatch.name) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    dispatch.handler = handler;
    return &dispatch;
}

extern "C" BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    std::string name;
    bool written = false;
    {
        std::lock_guard<std::mutex> lock(dispatch.mutex);
        if (handle != &dispatch || !dispatch.active) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!status) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The file is rewritten under the lock, so it changes together with the status that
        // serveControl reports.
        dispatch.status.status = *status;
        written = writeStatus(dispatch.name, dispatch.status);
        // STOPPED wakes the dispatcher loop through the pipe so it can end and return.
        if (status->dwCurrentState == SERVICE_STOPPED) {
            char byte = 1;
            (void)!write(dispatch.wake[1], &byte, 1);
            name = dispatch.name;
        }
    }
    // A service deleted while it ran goes now that it has stopped.
    if (written && !name.empty()) {
        ServiceRecord record;
        settleDeletion(name, &record);
    }
    // A status that could not be written reports access denied, though the in-memory status has
    // already changed.
    if (!written) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
