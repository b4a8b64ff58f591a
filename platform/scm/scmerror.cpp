// Error codes of the manager: one per thread, as on Windows, with the system's texts.
#include "scm.h"
#include "servicephrases.h"

#include <cstdio>

// Each thread keeps its own code, so a failure on one thread never overwrites another's; it starts
// at ERROR_SUCCESS.
static thread_local DWORD lastError = ERROR_SUCCESS;

extern "C" DWORD GetLastError(void)
{
    return lastError;
}

extern "C" void SetLastError(DWORD code)
{
    lastError = code;
}

// Listed codes get fixed texts, three of them taken from ServicePhrases; any other code is
// formatted into a per-thread buffer, e.g. 9999 gives "Unknown error 9999.", valid until this
// thread calls again.
extern "C" const char *ScmErrorText(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_FILENAME_EXCED_RANGE:
        return "The filename or extension is too long.";
    case ERROR_INVALID_SERVICE_CONTROL:
        return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_ALREADY_RUNNING:
        // corvane-kit tells a start with nothing to start by it.
        return ServicePhrases::kServiceAlreadyRunning;
    case ERROR_SERVICE_DOES_NOT_EXIST:
        // corvane-kit tells a stop with nothing to stop by these two.
        return ServicePhrases::kServiceDoesNotExist;
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE:
        return ServicePhrases::kServiceNotActive;
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        return "The service process could not connect to the service controller.";
    case ERROR_PROCESS_ABORTED:
        return "The process terminated unexpectedly.";
    case ERROR_SERVICE_LOGON_FAILED:
        return "The service did not start due to a logon failure.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS:
        return "The specified service already exists.";
    // Codes not listed fall through to the numbered text below.
    default:
        break;
    }
    // thread_local keeps each thread's text apart; 48 bytes hold the prefix, up to ten digits of a
    // 32-bit code, the period and the terminating zero.
    static thread_local char unknown[48];
    std::snprintf(unknown, sizeof unknown, "Unknown error %u.", unsigned(code));
    return unknown;
}
