// corvane-desk: the desktop client of corvane-agent.

#include "builtinicons.h"
#include "crashreportloader.h"
#include "deskstart.h"
#include "myapplication.h"
#include "settingsstorage.h"
#include "textcodec.h"
#include "uithememanager.h"
#include "viewfactory.h"

#include <QCoreApplication>

namespace {

// Before main, in this order: the built-in icons (builtinicons.cpp), the op-code table (shared)
// and the crash-report hook.
const bool crashReportingInstalled = (installCrashReporting(), true);

} // namespace

int main(int argc, char *argv[])
{
    Q_UNUSED(crashReportingInstalled);
    registerBuiltinIcons();
    useUtf8ForLocalEncoding();

    skipOpenGlIntegration();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    static ViewFactory views;
    startDesk(views);

    int code = 0;
    {
        MyApplication app(argc, argv);
        UIThemeManager::instance()->loadThemeStyleSheet();
        code = app.exec();
    }
    SettingsStorage::freeInstance();
    return code;
}
