/*
 * Loads the manager's shared library once per process and fills the file-wide ScmApi table by
 * symbol name. winServiceInit runs the load under std::call_once, so concurrent first callers wait
 * for the one attempt and later callers read the stored result; a failed load is never retried.
 * loadFailure and missing keep the reason, which scmLoadFailure hands out. The error helpers check
 * their entry point first and fall back to 0 or text without a meaning when it is absent.
 */
#include "scmapi.h"

#include "servicephrases.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <mutex>

namespace {

ScmApi api;
bool loaded = false;
QString loadFailure;

// Names of entry points that were not found, in lookup order, for the incomplete-library message.
QStringList missing;

// F is the slot's own pointer type, so each cast matches that member's declaration.
template<typename F> void resolve(QLibrary &library, F &slot, const char *name)
{
    slot = reinterpret_cast<F>(library.resolve(name));
    if (!slot)
        missing << QString::fromLatin1(name);
}

} // namespace

// The completeness check below walks the table as an array of void pointers, which relies on every
// member being one pointer.
static_assert(sizeof(ScmApi) % sizeof(void *) == 0, "ScmApi holds pointers only");

bool winServiceInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The program's own folder first (the library ships beside the program), then
        // the system's library path.
        QString dir
            = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
        QLibrary library;
        QStringList tried;
        // QLibrary's own error names the last of the variants it guessed, not the file that
        // is missing, so a missing file is told as such.
        const QString besideProgram = dir + QStringLiteral("/libcorvane_scm.so");
        if (!QFileInfo::exists(besideProgram)) {
            tried << QStringLiteral("%1 (no such file)").arg(besideProgram);
        } else {
            library.setFileName(besideProgram);
            if (!library.load())
                tried << QStringLiteral("%1 (%2)").arg(besideProgram, library.errorString());
        }
        if (!library.isLoaded()) {
            // A bare name lets the loader add its prefix and suffix and search the system's
            // library path.
            library.setFileName(QStringLiteral("corvane_scm"));
            if (!library.load())
                tried << QStringLiteral("libcorvane_scm.so on the library path (not found)");
        }
        if (!library.isLoaded()) {
            loadFailure = QString::asprintf(
                ServicePhrases::kLibraryNotLoaded, qUtf8Printable(tried.join(QLatin1String(", "))));
            return;
        }
        resolve(library, api.RegisterServiceCtrlHandlerW, "RegisterServiceCtrlHandlerW");
        resolve(library, api.SetServiceStatus, "SetServiceStatus");
        resolve(library, api.ChangeServiceConfig2W, "ChangeServiceConfig2W");
        resolve(library, api.CloseServiceHandle, "CloseServiceHandle");
        resolve(library, api.CreateServiceW, "CreateServiceW");
        resolve(library, api.OpenSCManagerW, "OpenSCManagerW");
        resolve(library, api.DeleteService, "DeleteService");
        resolve(library, api.OpenServiceW, "OpenServiceW");
        resolve(library, api.QueryServiceStatus, "QueryServiceStatus");
        resolve(library, api.StartServiceCtrlDispatcherW, "StartServiceCtrlDispatcherW");
        resolve(library, api.StartServiceW, "StartServiceW");
        resolve(library, api.ControlService, "ControlService");
        resolve(library, api.DeregisterEventSource, "DeregisterEventSource");
        resolve(library, api.ReportEventW, "ReportEventW");
        resolve(library, api.RegisterEventSourceW, "RegisterEventSourceW");
        resolve(library, api.QueryServiceConfigW, "QueryServiceConfigW");
        resolve(library, api.QueryServiceConfig2W, "QueryServiceConfig2W");
        resolve(library, api.GetLastError, "GetLastError");
        resolve(library, api.SetLastError, "SetLastError");
        resolve(library, api.ScmErrorText, "ScmErrorText");
        // Every entry point must be there: a partial library would be called through a
        // null pointer later. The library stays loaded for the life of the process.
        const void *const *slot = reinterpret_cast<const void *const *>(&api);
        loaded = true;
        // Example: on a 64-bit build 20 pointers of 8 bytes give 160 bytes and 20 slots; a single
        // null slot leaves loaded false.
        for (size_t i = 0; i < sizeof api / sizeof(void *); ++i)
            loaded = loaded && slot[i] != nullptr;
        if (!loaded)
            loadFailure = QString::asprintf(ServicePhrases::kLibraryIncomplete,
                qUtf8Printable(library.fileName()),
                qUtf8Printable(missing.join(QLatin1String(", "))));
    });
    return loaded;
}

QString scmLoadFailure()
{
    return loadFailure;
}

const ScmApi &scmApi()
{
    return api;
}

DWORD scmLastError()
{
    // Without a loaded error function there is no error to read, so 0.
    return api.GetLastError ? api.GetLastError() : 0;
}

QByteArray scmErrorWithMeaning(DWORD code)
{
    // Without the text function only the number is given, for example 5 alone.
    QByteArray text = QByteArray::number(quint32(code));
    if (api.ScmErrorText)
        text += " (" + QByteArray(api.ScmErrorText(code)) + ')';
    return text;
}

QString scmLastErrorText()
{
    if (!api.ScmErrorText)
        return QString();
    return QString::fromUtf8(api.ScmErrorText(scmLastError()));
}
