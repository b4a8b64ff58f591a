// The event log: syslog(3), with the event source's name as ident.
#include "scmfiles.h"

#include <new>
#include <string>
#include <syslog.h>

namespace {

// What an event log HANDLE points to: magic marks a live source and ident is the name handed to
// openlog.
struct EventSource
{
    uint32_t magic;
    std::string ident; // syslog keeps the pointer, so it lives as long as the source
};

// Checked on every call and cleared on deregistration.
constexpr uint32_t kSourceMagic = 0x45565431;

// Any type other than error or warning, including EVENTLOG_INFORMATION_TYPE, logs at LOG_INFO.
int priorityOf(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

} // namespace

extern "C" HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
    // Only the local machine: a non-empty server name, or a null or empty source name, is refused.
    if ((serverName && *serverName) || !sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventSource *source = new (std::nothrow) EventSource { kSourceMagic, scm::toUtf8(sourceName) };
    if (!source) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // openlog is process-wide, so the source registered last sets the ident for all syslog calls.
    openlog(source->ident.c_str(), LOG_PID, LOG_DAEMON);
    return source;
}

extern "C" BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId,
    void *userSid, WORD numStrings, DWORD dataSize, LPCWSTR *strings, void *rawData)
{
    (void)category;
    (void)eventId;
    (void)userSid;
    (void)dataSize;
    (void)rawData;
    EventSource *source = static_cast<EventSource *>(eventLog);
    // A null or unmarked handle, or a null array with numStrings above zero, is refused; category,
    // event id, user and raw data are not logged.
    if (!source || source->magic != kSourceMagic || (numStrings && !strings)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string text;
    // Strings are joined with one blank, e.g. {"a", "b"} logs "a b"; passing the text as a "%s"
    // argument keeps any % in it from being read as a format.
    for (WORD i = 0; i < numStrings; ++i) {
        if (i)
            text += ' ';
        text += scm::toUtf8(strings[i]);
    }
    syslog(priorityOf(type), "%s", text.c_str());
    return TRUE;
}

extern "C" BOOL DeregisterEventSource(HANDLE eventLog)
{
    EventSource *source = static_cast<EventSource *>(eventLog);
    if (!source || source->magic != kSourceMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    closelog();
    source->magic = 0;
    delete source;
    return TRUE;
}
