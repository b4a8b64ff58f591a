#pragma once

// Handles that OpenSCManagerW and OpenServiceW hand out: the kind, the access granted and,
// for a service, its name. A magic value lets calls reject foreign or closed handles.

#include "scm.h"

#include <string>

namespace scm {

struct Handle
{
    enum Kind : uint32_t
    {
        Manager = 0x4d475231,
        Service = 0x53564331,
        Closed = 0
    };
    Kind kind;
    DWORD access;
    std::string name;
};

// The service handle behind an SC_HANDLE, or null with ERROR_INVALID_HANDLE set; with
// ERROR_ACCESS_DENIED when the handle lacks one of the rights in needed.
Handle *serviceHandle(SC_HANDLE handle, DWORD needed);
Handle *managerHandle(SC_HANDLE handle, DWORD needed);

} // namespace scm
