#pragma once

// The service manager's entry points, looked up by name in libcorvane_scm at run time so
// that a machine without the library still runs every switch and reports the failure.
// Loaded once per process; the table is read-only afterwards and safe on any thread.

#include "scm.h"

#include <QString>

struct ScmApi
{
    decltype(&::RegisterServiceCtrlHandlerW) RegisterServiceCtrlHandlerW = nullptr;
    decltype(&::SetServiceStatus) SetServiceStatus = nullptr;
    decltype(&::ChangeServiceConfig2W) ChangeServiceConfig2W = nullptr;
    decltype(&::CloseServiceHandle) CloseServiceHandle = nullptr;
    decltype(&::CreateServiceW) CreateServiceW = nullptr;
    decltype(&::OpenSCManagerW) OpenSCManagerW = nullptr;
    decltype(&::DeleteService) DeleteService = nullptr;
    decltype(&::OpenServiceW) OpenServiceW = nullptr;
    decltype(&::QueryServiceStatus) QueryServiceStatus = nullptr;
    decltype(&::StartServiceCtrlDispatcherW) StartServiceCtrlDispatcherW = nullptr;
    decltype(&::StartServiceW) StartServiceW = nullptr;
    decltype(&::ControlService) ControlService = nullptr;
    decltype(&::DeregisterEventSource) DeregisterEventSource = nullptr;
    decltype(&::ReportEventW) ReportEventW = nullptr;
    decltype(&::RegisterEventSourceW) RegisterEventSourceW = nullptr;
    decltype(&::QueryServiceConfigW) QueryServiceConfigW = nullptr;
    decltype(&::QueryServiceConfig2W) QueryServiceConfig2W = nullptr;
    decltype(&::GetLastError) GetLastError = nullptr;
    decltype(&::SetLastError) SetLastError = nullptr;
    decltype(&::ScmErrorText) ScmErrorText = nullptr;
};

// Loads the library once; true when it and all its entry points were found.
bool winServiceInit();
// Why the last winServiceInit failed: the files tried with the loader's reason; empty when
// the library is loaded or no load was tried. Safe once winServiceInit has returned.
QString scmLoadFailure();
const ScmApi &scmApi();

// The manager's last error code of this thread, 0 when the library is missing.
DWORD scmLastError();
// The system's text for the last error of this thread.
QString scmLastErrorText();
// "5 (Access is denied.)": a manager code followed by its meaning.
QByteArray scmErrorWithMeaning(DWORD code);
