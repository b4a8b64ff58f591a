#pragma once

#include <QLibrary>
#include <QString>

#include <cstdint>

// The outside crash-report library (libcrashrpt.so): loaded before main, given the client's
// identity, and asked at the very end of the process whether it may end. Crash reporting is on
// only when the library and all ten of its entry points are there; otherwise the client runs
// without it. One process-wide record; used from the GUI thread (before main and at exit).

// The records handed to the library. The layout is the library's calling interface: the same
// members as on Windows, with this platform's pointer size; `size` is the record's real size.
struct CrashAppInfo
{
    std::uint32_t size = sizeof(CrashAppInfo);
    const char *applicationId = nullptr; // 8-4-4-4-12 lower-case hex digits
    const void *reserved = nullptr;
    const wchar_t *applicationName = nullptr;
    const wchar_t *companyName = nullptr;
    std::uint16_t version[8] = {}; // filled by GetVersionFromApp; word 0 = 1 when it fails
};

struct CrashRuntimeHooks
{
    std::uint32_t size = sizeof(CrashRuntimeHooks);
    void *signalFunction = nullptr; // signal()
    void *setTerminate = nullptr; // std::set_terminate()
    void *setInvalidParameterHandler = nullptr; // none on this platform
    void *setPurecallHandler = nullptr; // none on this platform
};

struct CrashHandlerSettings
{
    std::uint32_t size = sizeof(CrashHandlerSettings);
    std::uint32_t field4 = 0;
    std::uint32_t field8 = 1;
    std::uint8_t reserved[44] = {};
    CrashRuntimeHooks *runtimeHooks = nullptr;
};

class CrashReportLoader
{
public:
    using InitCrashRptFunction = int (*)(CrashAppInfo *, CrashHandlerSettings *, int);
    using IsReadyToExitFunction = int (*)();
    using GetVersionFromAppFunction = int (*)(CrashAppInfo *);
    using EntryPoint = void (*)();

    static CrashReportLoader &instance();

    // Loads the library at path, or, with an empty path, <program folder>/libcrashrpt.so and
    // then "crashrpt" from the library path. Loaded only when all ten entry points are found;
    // a library missing one is unloaded again.
    bool load(const QString &path = QString());
    // Fills the records and calls GetVersionFromApp and InitCrashRpt; true when installed.
    bool install();
    // Asks IsReadyToExit every 100 ms until it answers non-zero; returns at once when the
    // library is not loaded. Returns how many times it asked.
    int waitUntilReady();
    void unload();

    bool loaded = false;
    bool installed = false;
    // There is no vectored exception handler on this platform: the fallback stays null.
    void *fallbackHandler = nullptr;
    InitCrashRptFunction InitCrashRpt = nullptr;
    EntryPoint SendReport = nullptr;
    IsReadyToExitFunction IsReadyToExit = nullptr;
    EntryPoint SetCustomInfo = nullptr;
    EntryPoint AddUserInfoToReport = nullptr;
    EntryPoint RemoveUserInfoFromReport = nullptr;
    EntryPoint AddFileToReport = nullptr;
    EntryPoint RemoveFileFromReport = nullptr;
    GetVersionFromAppFunction GetVersionFromApp = nullptr;
    EntryPoint GetVersionFromFile = nullptr;

    // The identity the client registers with (settings of the hook).
    static const char applicationId[];
    static const wchar_t applicationName[];
    static const wchar_t companyName[];

private:
    void clear();
    bool resolveAll();

    QLibrary m_library;
};

// Before main: load the library, register the client, and plan waitCrashReportReady at exit.
void installCrashReporting();
// At exit (atexit): waits until the library is ready.
void waitCrashReportReady();
