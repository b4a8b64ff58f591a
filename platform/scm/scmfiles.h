#pragma once

// The manager's own helpers: text conversion, the files it keeps under
// <root>/var/lib/corvane/scm/ (one record per installed service (<name>.ini), its status
// (<name>.status), a lock (<name>.lock) and the control socket (<name>.sock)), and whole reads
// and writes on its pipes and sockets. Plain functions, safe on any thread.

#include "scm.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace scm {

// Ill-formed text in either direction becomes U+FFFD.
std::string toUtf8(LPCWSTR text);
std::wstring fromUtf8(const std::string &text);

// All of size bytes or false (errno set; ECONNRESET at the end of input, ETIMEDOUT when a step
// waited timeoutMs in vain). timeoutMs < 0 waits without limit. Safe between fork and exec.
bool readAll(int fd, void *data, size_t size, int timeoutMs = -1);
bool writeAll(int fd, const void *data, size_t size, int timeoutMs = -1);

// CORVANE_SYSTEM_ROOT, "/" when unset or empty.
std::string systemRoot();
std::string managerDir();
std::string logDir();
std::string servicePath(const std::string &name, const char *suffix);
// Creates a folder and its parents; true when it exists afterwards.
bool makePath(const std::string &dir);
bool managerWritable();

// A service name the manager can keep as a file name: 1..256 characters, no slash or
// backslash, not "." or "..".
bool validServiceName(const std::string &name);

// "key=value" lines, values on one line (backslash, new line and carriage return escaped);
// lines without "=" and "[section]" lines are passed over.
std::string escape(const std::string &value);
std::string unescape(const std::string &value);
bool readKeyValues(const std::string &path, std::vector<std::pair<std::string, std::string>> *out);
// Writes beside the final name and renames over it, so readers see the old or the new content,
// never a mix. exclusive: fails with EEXIST when the file is already there.
bool writeAtomically(const std::string &path, const std::string &content, bool exclusive);

struct ServiceRecord
{
    std::string displayName;
    std::string binaryPath; // as given, quotes included
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::string account;
    std::string description;
    // Deleted while it ran: the record stays, refusing starts and changes, until the service
    // stops (Windows' DeleteFlag).
    bool markedForDelete = false;
};

bool readRecord(const std::string &name, ServiceRecord *record);
// exclusive: fails with EEXIST when the record is already there. Written through a
// temporary file so a reader never sees half a record.
bool writeRecord(const std::string &name, const ServiceRecord &record, bool exclusive);
// The record of an installed service, as every look-up sees it: one marked for deletion is
// there while its service runs; once the service has stopped (or its process died), its record
// and status are removed, when this process may write the manager's folder, and it reads as
// gone (false, errno ENOENT). Takes the service's lock for the removal: the caller must not
// hold it.
bool readInstalledRecord(const std::string &name, ServiceRecord *record);
// The same, reading the record only under the lock: for the service itself once it has
// reported stopped, since DeleteService marks it under that lock.
bool settleDeletion(const std::string &name, ServiceRecord *record);

struct StatusFile
{
    SERVICE_STATUS status {};
    pid_t pid = 0;
    unsigned long long startTime = 0; // process start time, guards against pid reuse
    bool dispatcher = false; // the process has connected its control dispatcher
};

// Reads the status file; a missing file or a dead process reads as stopped (and the exit
// code of a process that died without reporting stopped as ERROR_PROCESS_ABORTED).
StatusFile readStatus(const std::string &name);
bool writeStatus(const std::string &name, const StatusFile &file);

// Start time of a live process from /proc, 0 when it is gone or a zombie.
unsigned long long processStartTime(pid_t pid);

// An exclusive advisory lock on <name>.lock for as long as the object lives.
class ServiceLock
{
public:
    explicit ServiceLock(const std::string &name);
    ~ServiceLock();
    ServiceLock(const ServiceLock &) = delete;
    ServiceLock &operator=(const ServiceLock &) = delete;
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Wire format between ControlService and the dispatcher.
struct ControlRequest
{
    uint32_t magic;
    uint32_t control;
};
struct ControlReply
{
    uint32_t magic;
    uint32_t error;
    SERVICE_STATUS status;
};
constexpr uint32_t kControlMagic = 0x43534d31; // "CSM1"

} // namespace scm
