/*
 * Implements each controller operation through the entry table loaded at run time. Every public
 * method first calls winServiceInit. It then opens a manager handle and the named service with
 * only the access it needs, both held by ScopedHandle so they close on every return path. Pause
 * and resume share the control helper, and sendCommand reaches it after its own checks. On failure
 * the methods return false and leave the manager's last error for the caller, except that stop and
 * sendCommand set a more specific code themselves.
 */
#include "qtservicecontroller.h"

#include "scmapi.h"
#include "servicephrases.h"

#include <QDebug>
#include <QThread>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Closes a manager or service handle when it goes out of scope.
class ScopedHandle
{
public:
    explicit ScopedHandle(SC_HANDLE handle = nullptr)
        : handle(handle)
    { }
    // A null handle from a failed open is never passed to CloseServiceHandle.
    ~ScopedHandle()
    {
        if (handle)
            scmApi().CloseServiceHandle(handle);
    }
    // Copying is deleted so two owners can never close the same handle.
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;
    SC_HANDLE get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    SC_HANDLE handle;
};

SC_HANDLE openManager(DWORD access)
{
    return scmApi().OpenSCManagerW(nullptr, nullptr, access);
}

SC_HANDLE openService(SC_HANDLE manager, const QString &name, DWORD access)
{
    // The temporary wide string lives to the end of the full expression, which covers the call.
    return scmApi().OpenServiceW(manager, name.toStdWString().c_str(), access);
}

// Sends one control to the service; the manager's answer.
bool control(const QString &name, DWORD serviceAccess, DWORD code)
{
    if (!winServiceInit())
        return false;
    ScopedHandle manager(openManager(SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    ScopedHandle service(openService(manager.get(), name, serviceAccess));
    if (!service)
        return false;
    SERVICE_STATUS status;
    // Only whether the manager accepted the control counts; the returned status is not read.
    return scmApi().ControlService(service.get(), code, &status);
}

} // namespace

QtServiceController::QtServiceController(const QString &name)
    : name(name)
{ }

QtServiceController::~QtServiceController() = default;

bool QtServiceController::isInstalled() const
{
    if (!winServiceInit())
        return false;
    ScopedHandle manager(openManager(0));
    if (!manager) {
        std::printf(
            ServicePhrases::kInstalledCheckFailed, scmErrorWithMeaning(scmLastError()).constData());
        return false;
    }
    ScopedHandle service(openService(manager.get(), name, SERVICE_QUERY_CONFIG));
    // Any failure to open, not only a missing service, reads as not installed.
    return bool(service);
}

bool QtServiceController::isRunning() const
{
    if (!winServiceInit())
        return false;
    ScopedHandle manager(openManager(0));
    if (!manager)
        return false;
    ScopedHandle service(openService(manager.get(), name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status;
    // Starting, running, paused and stopping all count as running; only SERVICE_STOPPED or a
    // failed open or query counts as not.
    return service && scmApi().QueryServiceStatus(service.get(), &status)
        && status.dwCurrentState != SERVICE_STOPPED;
}

bool QtServiceController::start(const QStringList &arguments)
{
    if (!winServiceInit())
        return false;
    ScopedHandle manager(openManager(SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    ScopedHandle service(openService(manager.get(), name, SERVICE_START));
    if (!service)
        return false;
    // The wide strings are all built before any c_str is taken, so their vector's growth cannot
    // move the buffers argv points into, and both vectors outlive StartServiceW.
    std::vector<std::wstring> wide;
    for (const QString &argument : arguments)
        wide.push_back(argument.toStdWString());
    std::vector<LPCWSTR> argv;
    for (const std::wstring &argument : wide)
        argv.push_back(argument.c_str());
    return scmApi().StartServiceW(
        service.get(), DWORD(argv.size()), argv.empty() ? nullptr : argv.data());
}

bool QtServiceController::stop()
{
    if (!winServiceInit())
        return false;
    ScopedHandle manager(openManager(SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    ScopedHandle service(openService(manager.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    SERVICE_STATUS status;
    if (!scmApi().ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        qWarning("stopping (%s)", qPrintable(scmLastErrorText()));
        return false;
    }
    // ControlService filled status with the state right after the request. Worked wait: a service
    // still stopping is queried at most 10 times, 200 ms apart, about 2 s in all; a failed query
    // ends the wait with the last known state.
    for (int polls = 0; status.dwCurrentState != SERVICE_STOPPED && polls < 10; ++polls) {
        QThread::msleep(200);
        if (!scmApi().QueryServiceStatus(service.get(), &status))
            break;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
        // Names the reason in the caller's warning instead of an unrelated earlier error.
        scmApi().SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        return false;
    }
    return true;
}

bool QtServiceController::pause()
{
    return control(name, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE);
}

bool QtServiceController::resume()
{
    return control(name, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE);
}

bool QtServiceController::sendCommand(int code)
{
    // Example: code 5 goes out as control 133; -1 or 128 is refused with ERROR_INVALID_PARAMETER
    // before the manager is opened.
    if (code < 0 || code > 127) {
        if (winServiceInit())
            scmApi().SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!isRunning()) {
        if (winServiceInit())
            scmApi().SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    return control(name, SERVICE_USER_DEFINED_CONTROL, DWORD(128 + code));
}

bool QtServiceController::uninstall()
{
    if (!winServiceInit())
        return false;
    ScopedHandle manager(openManager(SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        std::printf("OpenSCManager failed, error: %s \r\n",
            scmErrorWithMeaning(scmLastError()).constData());
        return false;
    }
    ScopedHandle service(openService(manager.get(), name, SERVICE_DELETE));
    return service && scmApi().DeleteService(service.get());
}
