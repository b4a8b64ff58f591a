// The manager's database: open, create, open a service, delete, configuration and
// description. Records are files; rights are the file permissions of the manager's folder.
#include "scmfiles.h"
#include "scmhandle.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

using namespace scm;

namespace scm {

static Handle *checked(SC_HANDLE handle, Handle::Kind kind, DWORD needed)
{
    Handle *h = static_cast<Handle *>(handle);
    if (!h || h->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((h->access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return h;
}

Handle *serviceHandle(SC_HANDLE handle, DWORD needed)
{
    return checked(handle, Handle::Service, needed);
}

Handle *managerHandle(SC_HANDLE handle, DWORD needed)
{
    return checked(handle, Handle::Manager, needed);
}

} // namespace scm

static Handle *newHandle(Handle::Kind kind, DWORD access, const std::string &name)
{
    Handle *h = new (std::nothrow) Handle { kind, access, name };
    if (!h)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

// Rights that change the database need a manager folder this process can write.
static const DWORD kManagerWriteRights = SC_MANAGER_CREATE_SERVICE | 0xF0000;

extern "C" SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    if ((machineName && *machineName) || (databaseName && *databaseName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string dir = managerDir();
    makePath(dir);
    if (access(dir.c_str(), R_OK | X_OK) != 0
        || ((desiredAccess & kManagerWriteRights) && !managerWritable())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return newHandle(Handle::Manager, desiredAccess, std::string());
}

extern "C" SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
    DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
    LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD *tagId, LPCWSTR dependencies,
    LPCWSTR serviceStartName, LPCWSTR password)
{
    (void)loadOrderGroup;
    (void)dependencies;
    (void)password; // never stored: the account names a local user, checked at start
    if (!managerHandle(manager, SC_MANAGER_CREATE_SERVICE))
        return nullptr;
    std::string name = toUtf8(serviceName);
    if (!validServiceName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!binaryPathName || !*binaryPathName || tagId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!managerWritable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ServiceRecord record;
    record.displayName = displayName && *displayName ? toUtf8(displayName) : name;
    record.binaryPath = toUtf8(binaryPathName);
    record.serviceType = serviceType;
    record.startType = startType;
    record.errorControl = errorControl;
    record.account = toUtf8(serviceStartName);
    // A record in the way may be one marked for deletion whose service has stopped since: that
    // one goes now, and the name is free again.
    for (int attempt = 0; !writeRecord(name, record, true); ++attempt) {
        ServiceRecord existing;
        if (errno != EEXIST) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (attempt > 0 || readInstalledRecord(name, &existing)) {
            SetLastError(
                existing.markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
            return nullptr;
        }
    }
    return newHandle(Handle::Service, desiredAccess, name);
}

extern "C" SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    if (!managerHandle(manager, 0))
        return nullptr;
    std::string name = toUtf8(serviceName);
    if (!validServiceName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // A service marked for deletion can still be opened, and so stopped, until it has stopped.
    ServiceRecord record;
    if (!readInstalledRecord(name, &record)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    return newHandle(Handle::Service, desiredAccess, name);
}

// Runs change on the service's record, read under the service's lock, and returns what it
// returns. Refuses, with the last error set, when the manager's folder is not writable or the
// service is already marked for deletion.
template<typename Change> static BOOL changeLiveRecord(const Handle *h, Change change)
{
    if (!managerWritable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ServiceLock lock(h->name);
    ServiceRecord record;
    if (!readRecord(h->name, &record) || record.markedForDelete) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    return change(record);
}

static BOOL writeBack(const std::string &name, const ServiceRecord &record)
{
    if (!writeRecord(name, record, false)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL DeleteService(SC_HANDLE service)
{
    Handle *h = serviceHandle(service, SERVICE_DELETE);
    if (!h)
        return FALSE;
    // Under the lock the service's last status report waits for, so that a service stopping
    // now either is removed here or finds its mark when it reports stopped.
    return changeLiveRecord(h, [h](ServiceRecord &record) -> BOOL {
        if (readStatus(h->name).status.dwCurrentState == SERVICE_STOPPED) {
            if (unlink(servicePath(h->name, ".ini").c_str()) != 0) {
                SetLastError(
                    errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_ACCESS_DENIED);
                return FALSE;
            }
            unlink(servicePath(h->name, ".status").c_str());
            return TRUE;
        }
        // A running service stays, still to be controlled and stopped, and goes when it stops.
        record.markedForDelete = true;
        return writeBack(h->name, record);
    });
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE handle)
{
    Handle *h = static_cast<Handle *>(handle);
    if (!h || (h->kind != Handle::Manager && h->kind != Handle::Service)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    h->kind = Handle::Closed;
    delete h;
    return TRUE;
}

extern "C" BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void *info)
{
    Handle *h = serviceHandle(service, SERVICE_CHANGE_CONFIG);
    if (!h)
        return FALSE;
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SERVICE_DESCRIPTIONW *description = static_cast<const SERVICE_DESCRIPTIONW *>(info);
    if (!description->lpDescription)
        return TRUE; // NULL leaves the description as it is
    return changeLiveRecord(h, [h, description](ServiceRecord &record) {
        record.description = toUtf8(description->lpDescription);
        return writeBack(h->name, record);
    });
}

// Copies texts behind a fixed structure in a caller's buffer, Windows style: when the
// buffer is too small nothing is copied and the size needed is reported.
class BufferWriter
{
public:
    BufferWriter(unsigned char *buffer, size_t fixedSize, size_t size)
        : m_buffer(buffer)
        , m_used(fixedSize)
        , m_size(size)
    { }
    void add(const std::string &text) { m_needed.push_back(fromUtf8(text)); }
    size_t needed() const
    {
        size_t total = m_used;
        for (const auto &text : m_needed)
            total += (text.size() + 1) * sizeof(wchar_t);
        return total;
    }
    bool fits() const { return m_buffer && needed() <= m_size; }
    LPWSTR text(size_t index)
    {
        size_t offset = m_used;
        for (size_t i = 0; i < index; ++i)
            offset += (m_needed[i].size() + 1) * sizeof(wchar_t);
        LPWSTR out = reinterpret_cast<LPWSTR>(m_buffer + offset);
        std::memcpy(out, m_needed[index].c_str(), (m_needed[index].size() + 1) * sizeof(wchar_t));
        return out;
    }

private:
    unsigned char *m_buffer;
    size_t m_used;
    size_t m_size;
    std::vector<std::wstring> m_needed;
};

static bool readOpenRecord(Handle *h, ServiceRecord *record)
{
    if (!readRecord(h->name, record)) {
        SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return false;
    }
    return true;
}

extern "C" BOOL QueryServiceConfigW(
    SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize, DWORD *bytesNeeded)
{
    Handle *h = serviceHandle(service, SERVICE_QUERY_CONFIG);
    ServiceRecord record;
    if (!h || !readOpenRecord(h, &record))
        return FALSE;
    if (!bytesNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Texts start at a wchar_t boundary after the structure.
    size_t fixed
        = (sizeof(QUERY_SERVICE_CONFIGW) + sizeof(wchar_t) - 1) / sizeof(wchar_t) * sizeof(wchar_t);
    BufferWriter writer(reinterpret_cast<unsigned char *>(config), fixed, bufSize);
    writer.add(record.binaryPath);
    writer.add(std::string());
    writer.add(std::string()); // dependencies: an empty double-NUL list
    writer.add(record.account);
    writer.add(record.displayName);
    *bytesNeeded = DWORD(writer.needed() + sizeof(wchar_t));
    if (!config || bufSize < *bytesNeeded) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    config->dwServiceType = record.serviceType;
    config->dwStartType = record.startType;
    config->dwErrorControl = record.errorControl;
    config->dwTagId = 0;
    config->lpBinaryPathName = writer.text(0);
    config->lpLoadOrderGroup = writer.text(1);
    config->lpDependencies = writer.text(2);
    config->lpServiceStartName = writer.text(3);
    config->lpDisplayName = writer.text(4);
    return TRUE;
}

extern "C" BOOL QueryServiceConfig2W(
    SC_HANDLE service, DWORD infoLevel, unsigned char *buffer, DWORD bufSize, DWORD *bytesNeeded)
{
    Handle *h = serviceHandle(service, SERVICE_QUERY_CONFIG);
    ServiceRecord record;
    if (!h || !readOpenRecord(h, &record))
        return FALSE;
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION || !bytesNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t fixed
        = (sizeof(SERVICE_DESCRIPTIONW) + sizeof(wchar_t) - 1) / sizeof(wchar_t) * sizeof(wchar_t);
    BufferWriter writer(buffer, fixed, bufSize);
    writer.add(record.description);
    *bytesNeeded = DWORD(writer.needed());
    if (!writer.fits()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    reinterpret_cast<SERVICE_DESCRIPTIONW *>(buffer)->lpDescription = writer.text(0);
    return TRUE;
}
