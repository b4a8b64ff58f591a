// corvane-desk: the desktop client of corvane-agent.

#include "appprofile.h"
#include "builtinicons.h"
#include "crashreportloader.h"
#include "metatypes.h"
#include "myapplication.h"
#include "preferences.h"
#include "settingsstorage.h"
#include "textcodec.h"
#include "uithememanager.h"

#include <QCoreApplication>

// ---- views: the place where corvane-desk plugs in client/views -------------------------------
// When client/views provides its factory (CMake defines CORVANE_HAVE_VIEWS once the target
// corvane_views exists), it is installed before the window is built; without it the window
// shows the shell's placeholders.
#ifdef CORVANE_HAVE_VIEWS
#include "viewfactory.h"
#endif

namespace {

// Before main, in this order: the built-in icons (builtinicons.cpp), the op-code table (shared)
// and the crash-report hook.
const bool crashReportingInstalled = (installCrashReporting(), true);

void installViews()
{
#ifdef CORVANE_HAVE_VIEWS
    static ViewFactory views;
    ClientViewFactory::install(&views);
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    Q_UNUSED(crashReportingInstalled);
    registerBuiltinIcons();
    useUtf8ForLocalEncoding();

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    registerSharedMetaTypes();

    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    Preferences::initInstance();
    UIThemeManager::initInstance();
    installViews();

    int code = 0;
    {
        MyApplication app(argc, argv);
        UIThemeManager::instance()->loadThemeStyleSheet();
        code = app.exec();
    }
    SettingsStorage::freeInstance();
    return code;
}
