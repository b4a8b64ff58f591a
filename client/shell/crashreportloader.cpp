/*
 * Loads the crash-report shared library, resolves its entry points into the loader's public
 * members and registers the client with it. installCrashReporting runs load and then install, and
 * schedules waitCrashReportReady with atexit whether or not loading worked. load always begins
 * with unload, which clears every member, so a failed load leaves the loader empty. install fills
 * three static records whose addresses go to InitCrashRpt, so they outlive the call.
 * waitUntilReady polls IsReadyToExit and returns 0 when that entry point was never resolved.
 */
#include "crashreportloader.h"

#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {

constexpr int kReadyPollMs = 100;

// The program's folder before the application object exists.
QString programFolder()
{
    char path[4096];
    // readlink writes no terminating zero, so the returned length marks the end of the name; a
    // result of zero or less gives an empty folder.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return QString();
    // absolutePath drops the program's own name, so "/opt/app/bin/desk" gives "/opt/app/bin".
    return QFileInfo(QString::fromLocal8Bit(path, int(length))).absolutePath();
}

} // namespace

const char CrashReportLoader::applicationId[] = "5d2e8f14-9b07-4c63-8a1e-37c0b4f9d2a6";
const wchar_t CrashReportLoader::applicationName[] = L"Backup Application";
const wchar_t CrashReportLoader::companyName[] = L"Backup Software";

CrashReportLoader &CrashReportLoader::instance()
{
    static CrashReportLoader loader;
    return loader;
}

void CrashReportLoader::clear()
{
    loaded = false;
    installed = false;
    fallbackHandler = nullptr;
    InitCrashRpt = nullptr;
    SendReport = nullptr;
    IsReadyToExit = nullptr;
    SetCustomInfo = nullptr;
    AddUserInfoToReport = nullptr;
    RemoveUserInfoFromReport = nullptr;
    AddFileToReport = nullptr;
    RemoveFileFromReport = nullptr;
    GetVersionFromApp = nullptr;
    GetVersionFromFile = nullptr;
}

bool CrashReportLoader::resolveAll()
{
    // resolve returns null for a name the library lacks, so a missing entry point leaves its
    // member null.
    auto entry = [this](const char *name) { return reinterpret_cast<EntryPoint>(m_library.resolve(name)); };
    InitCrashRpt = reinterpret_cast<InitCrashRptFunction>(entry("InitCrashRpt"));
    SendReport = entry("SendReport");
    IsReadyToExit = reinterpret_cast<IsReadyToExitFunction>(entry("IsReadyToExit"));
    SetCustomInfo = entry("SetCustomInfo");
    AddUserInfoToReport = entry("AddUserInfoToReport");
    RemoveUserInfoFromReport = entry("RemoveUserInfoFromReport");
    AddFileToReport = entry("AddFileToReport");
    RemoveFileFromReport = entry("RemoveFileFromReport");
    GetVersionFromApp = reinterpret_cast<GetVersionFromAppFunction>(entry("GetVersionFromApp"));
    GetVersionFromFile = entry("GetVersionFromFile");
    // True only when all ten entry points resolved.
    return InitCrashRpt && SendReport && IsReadyToExit && SetCustomInfo && AddUserInfoToReport
        && RemoveUserInfoFromReport && AddFileToReport && RemoveFileFromReport && GetVersionFromApp
        && GetVersionFromFile;
}

bool CrashReportLoader::load(const QString &path)
{
    unload();
    QStringList candidates;
    if (!path.isEmpty()) {
        candidates << path;
    } else {
        // By full path first, so a library beside the program wins over one on the search path.
        const QString folder = programFolder();
        if (!folder.isEmpty())
            candidates << folder + QStringLiteral("/libcrashrpt.so");
        candidates << QStringLiteral("crashrpt");
    }
    for (const QString &candidate : qAsConst(candidates)) {
        // Absolute candidates that do not exist are skipped, while the bare name is handed to
        // QLibrary's own search, which adds the platform prefix and suffix.
        if (candidate.startsWith(QLatin1Char('/')) && !QFileInfo::exists(candidate))
            continue;
        m_library.setFileName(candidate);
        // The first candidate that loads wins, and the rest are not tried.
        if (m_library.load())
            break;
    }
    if (!m_library.isLoaded())
        return false;
    loaded = resolveAll();
    // A library missing any entry point is unloaded again, which also resets every member through
    // clear.
    if (!loaded)
        unload();
    return loaded;
}

void CrashReportLoader::unload()
{
    if (m_library.isLoaded())
        m_library.unload();
    clear();
}

bool CrashReportLoader::install()
{
    if (!loaded)
        return false;
    // The records are static because InitCrashRpt keeps their addresses; each call resets them
    // before filling them.
    static CrashAppInfo appInfo;
    appInfo = CrashAppInfo();
    appInfo.applicationId = applicationId;
    appInfo.applicationName = applicationName;
    appInfo.companyName = companyName;
    // When GetVersionFromApp returns 0, word 0 of the version is set to 1.
    if (GetVersionFromApp(&appInfo) == 0)
        appInfo.version[0] = 1;

    static CrashRuntimeHooks hooks;
    hooks = CrashRuntimeHooks();
    using SignalHandler = void (*)(int);
    // The explicit function-pointer types pick the exact overloads of std::signal and
    // std::set_terminate before they are cast to void pointers.
    SignalHandler (*signalFunction)(int, SignalHandler) = &std::signal;
    std::terminate_handler (*setTerminate)(std::terminate_handler) = &std::set_terminate;
    hooks.signalFunction = reinterpret_cast<void *>(signalFunction);
    hooks.setTerminate = reinterpret_cast<void *>(setTerminate);
    static CrashHandlerSettings settings;
    settings = CrashHandlerSettings();
    settings.runtimeHooks = &hooks;
    installed = InitCrashRpt(&appInfo, &settings, 1) != 0;
    return installed;
}

int CrashReportLoader::waitUntilReady()
{
    if (!IsReadyToExit)
        return 0;
    // Counts every call, so a library that is ready at the first ask gives 1, and one that is
    // ready after two 100 ms sleeps gives 3.
    int asked = 1;
    while (IsReadyToExit() == 0) {
        ::usleep(kReadyPollMs * 1000);
        ++asked;
    }
    return asked;
}

void waitCrashReportReady()
{
    CrashReportLoader::instance().waitUntilReady();
}

void installCrashReporting()
{
    CrashReportLoader &loader = CrashReportLoader::instance();
    if (loader.load())
        loader.install();
    // Registered even when loading failed; waitUntilReady then returns at once because
    // IsReadyToExit is null.
    std::atexit(waitCrashReportReady);
}
