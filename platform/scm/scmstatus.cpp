// The status of a service: <name>.status, and whether the process it names still lives.
#include "scmfiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace scm {

// Reads field 22 of /proc/<pid>/stat, the process start time in clock ticks since boot. Together
// with the pid, this identifies one process even after the pid is reused. It returns 0 for no such
// process: a pid of zero or less, an unreadable file, a zombie or dead state, or a line with fewer
// than 22 fields.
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
    // close + 2 skips the ')' and the blank after it, so the first token is field 3, the state.
    // For example, "12 (a b) S 1 ..." leaves "S 1 ...".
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

// With no readable status file, the service reads as an own-process service that is stopped.
// Values go through strtoull, so text that is not a number reads as 0; for Pid, 0 means no
// process.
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
    // A state other than stopped is believed only while the recorded pid still runs with the
    // recorded start time. For example, Pid=4000 with StartTime=5123 reads as stopped once pid
    // 4000 belongs to a process started at tick 9000. The file itself is left as it was.
    if (file.status.dwCurrentState != SERVICE_STOPPED
        && (file.pid <= 0 || processStartTime(file.pid) != file.startTime)) {
        file.status.dwCurrentState = SERVICE_STOPPED;
        file.status.dwControlsAccepted = 0;
        file.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        file.dispatcher = false;
    }
    return file;
}

// Writes every field that readStatus parses, so a status written here reads back the same as long
// as the process it names is alive. It is written non-exclusively.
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

} // namespace scm
