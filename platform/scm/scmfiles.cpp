/*
 * Keeps the manager's per-service state as small key=value files under <root>/var/lib/corvane/scm:
 * <name>.ini holds the installed record, <name>.status the running state, and <name>.lock carries
 * a flock. Writes go to a temporary file that is renamed or linked into place, so readers see the
 * old or the new file whole. readStatus checks the recorded pid against its /proc start time, so a
 * status left by a process that has ended reads as STOPPED with ERROR_PROCESS_ABORTED. Helpers
 * also convert between wide strings and UTF-8 and resolve paths under CORVANE_SYSTEM_ROOT.
 */
#include "scmfiles.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scm {

// Encodes each wchar_t as one code point in 1 to 4 bytes; e.g. U+00E9 gives 0xC3 0xA9 (0xC0|3,
// then 0x80|0x29). Null gives an empty string.
std::string toUtf8(LPCWSTR text)
{
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes by lead byte, using the low six bits of each following byte; a lead whose sequence would
// run past the end, or any other byte, becomes U+FFFD and consumes one byte.
std::wstring fromUtf8(const std::string &text)
{
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
            cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
            cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
            cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6)
                | (text[i + 3] & 0x3F);
            len = 4;
        }
        out += wchar_t(cp);
        i += len;
    }
    return out;
}

// Trailing slashes are trimmed but "/" is kept; e.g. "/tmp/r//" becomes "/tmp/r".
std::string systemRoot()
{
    const char *root = std::getenv("CORVANE_SYSTEM_ROOT");
    std::string path = (root && *root) ? root : "/";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// For root "/" the prefix is dropped, so paths start with one slash rather than "//".
static std::string underRoot(const char *relative)
{
    std::string root = systemRoot();
    return (root == "/" ? std::string() : root) + relative;
}

std::string managerDir()
{
    return underRoot("/var/lib/corvane/scm");
}
std::string logDir()
{
    return underRoot("/var/log/corvane");
}

// E.g. name "agent" with suffix ".sock" gives <root>/var/lib/corvane/scm/agent.sock.
std::string servicePath(const std::string &name, const char *suffix)
{
    return managerDir() + "/" + name + suffix;
}

// Creates missing parents first by recursing on the part before the last slash; slash > 0 stops at
// the root. An existing non-folder fails, and a folder made meanwhile by another process counts as
// made.
bool makePath(const std::string &dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makePath(dir.substr(0, slash)))
        return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Whether this process may create and replace files in the manager folder.
bool managerWritable()
{
    return access(managerDir().c_str(), W_OK | X_OK) == 0;
}

// Names become file names, so empty names, ".", "..", slashes, backslashes and names over 256
// bytes are refused.
bool validServiceName(const std::string &name)
{
    if (name.empty() || name.size() > 256 || name == "." || name == "..")
        return false;
    return name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Values are kept on one line: backslash, new line and carriage return are escaped.
static std::string escape(const std::string &value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Reverses escape: "\n" gives a new line, "\r" a return, and a backslash before any other
// character yields that character; a lone trailing backslash is kept.
static std::string unescape(const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Reads key=value lines in order, skipping blank lines, [section] lines and lines without '=';
// only the first '=' splits, so values may contain '='. False only when the file cannot be opened.
static bool readKeyValues(
    const std::string &path, std::vector<std::pair<std::string, std::string>> *out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '[' || eq == std::string::npos)
            continue;
        out->emplace_back(line.substr(0, eq), unescape(line.substr(eq + 1)));
    }
    return true;
}

// Writes a file beside its final name and renames it over, so readers see the old or
// the new content, never a mix. With exclusive, link() refuses an existing file.
static bool writeAtomically(const std::string &path, const std::string &content, bool exclusive)
{
    // The temporary name carries pid and thread id, so concurrent writers in other processes or
    // threads never share one.
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%lx.tmp", int(getpid()),
        static_cast<unsigned long>(pthread_self()));
    std::string temp = path + suffix;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
    // close can report a write error, so its result counts too.
    ok = close(fd) == 0 && ok;
    if (ok) {
        if (exclusive) {
            // link fails when path exists, so an existing file is never replaced; the temporary
            // name goes either way and errno is kept for the caller.
            ok = link(temp.c_str(), path.c_str()) == 0;
            int saved = errno;
            unlink(temp.c_str());
            errno = saved;
            return ok;
        }
        // rename replaces the file in one step.
        ok = rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

// Fields missing from the file keep the values record already had; numbers are decimal and
// unparsable text gives 0; a key repeated later wins. False when the .ini cannot be opened.
bool readRecord(const std::string &name, ServiceRecord *record)
{
    std::vector<std::pair<std::string, std::string>> values;
    if (!readKeyValues(servicePath(name, ".ini"), &values))
        return false;
    for (const auto &[key, value] : values) {
        if (key == "DisplayName")
            record->displayName = value;
        else if (key == "ImagePath")
            record->binaryPath = value;
        else if (key == "Type")
            record->serviceType = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "Start")
            record->startType = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "ErrorControl")
            record->errorControl = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "ObjectName")
            record->account = value;
        else if (key == "Description")
            record->description = value;
    }
    return true;
}

// The section header is the escaped service name; with exclusive, the write fails rather than
// overwrite an existing record.
bool writeRecord(const std::string &name, const ServiceRecord &record, bool exclusive)
{
    std::ostringstream out;
    out << "[" << escape(name) << "]\n"
        << "DisplayName=" << escape(record.displayName) << "\n"
        << "ImagePath=" << escape(record.binaryPath) << "\n"
        << "Type=" << record.serviceType << "\n"
        << "Start=" << record.startType << "\n"
        << "ErrorControl=" << record.errorControl << "\n"
        << "ObjectName=" << escape(record.account) << "\n"
        << "Description=" << escape(record.description) << "\n";
    return writeAtomically(servicePath(name, ".ini"), out.str(), exclusive);
}

// Field 22 of /proc/<pid>/stat is the start time in clock ticks since boot, which differs when the
// pid is reused by another process; a zombie or dead process (state Z or X), an unreadable file or
// pid 0 gives 0.
unsigned long long processStartTime(pid_t pid)
{
    if (pid <= 0)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    std::ifstream in(path);
    std::string stat;
    if (!in || !std::getline(in, stat))
        return 0;
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // close + 2 skips ") ", so the first field read is the state, field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X"))
            return 0;
        if (index == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// A missing or unreadable file reads as a stopped own-process service.
StatusFile readStatus(const std::string &name)
{
    StatusFile file;
    file.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    file.status.dwCurrentState = SERVICE_STOPPED;
    std::vector<std::pair<std::string, std::string>> values;
    if (!readKeyValues(servicePath(name, ".status"), &values))
        return file;
    for (const auto &[key, value] : values) {
        unsigned long long n = std::strtoull(value.c_str(), nullptr, 10);
        if (key == "Type")
            file.status.dwServiceType = DWORD(n);
        else if (key == "State")
            file.status.dwCurrentState = DWORD(n);
        else if (key == "ControlsAccepted")
            file.status.dwControlsAccepted = DWORD(n);
        else if (key == "Win32ExitCode")
            file.status.dwWin32ExitCode = DWORD(n);
        else if (key == "ServiceSpecificExitCode")
            file.status.dwServiceSpecificExitCode = DWORD(n);
        else if (key == "CheckPoint")
            file.status.dwCheckPoint = DWORD(n);
        else if (key == "WaitHint")
            file.status.dwWaitHint = DWORD(n);
        else if (key == "Pid")
            file.pid = pid_t(n);
        else if (key == "StartTime")
            file.startTime = n;
        else if (key == "Dispatcher")
            file.dispatcher = n != 0;
    }
    // A live state stands only if the recorded pid still runs with the recorded start time; e.g. a
    // service killed while RUNNING reads as STOPPED, accepting no controls, with exit code
    // ERROR_PROCESS_ABORTED and no dispatcher.
    if (file.status.dwCurrentState != SERVICE_STOPPED
        && (file.pid <= 0 || processStartTime(file.pid) != file.startTime)) {
        file.status.dwCurrentState = SERVICE_STOPPED;
        file.status.dwControlsAccepted = 0;
        file.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        file.dispatcher = false;
    }
    return file;
}

// Every field is written, and the file is replaced in one rename, so a concurrent readStatus sees
// one status whole.
bool writeStatus(const std::string &name, const StatusFile &file)
{
    std::ostringstream out;
    out << "Type=" << file.status.dwServiceType << "\n"
        << "State=" << file.status.dwCurrentState << "\n"
        << "ControlsAccepted=" << file.status.dwControlsAccepted << "\n"
        << "Win32ExitCode=" << file.status.dwWin32ExitCode << "\n"
        << "ServiceSpecificExitCode=" << file.status.dwServiceSpecificExitCode << "\n"
        << "CheckPoint=" << file.status.dwCheckPoint << "\n"
        << "WaitHint=" << file.status.dwWaitHint << "\n"
        << "Pid=" << file.pid << "\n"
        << "StartTime=" << file.startTime << "\n"
        << "Dispatcher=" << (file.dispatcher ? 1 : 0) << "\n";
    return writeAtomically(servicePath(name, ".status"), out.str(), false);
}

// Takes an exclusive flock on <name>.lock, retrying when a signal interrupts; on any other failure
// fd_ is -1 and no lock is held. flock locks belong to the open file, so two objects in one
// process also exclude each other, until destruction closes the descriptor.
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
