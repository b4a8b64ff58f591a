/*
 * Prepares the process for the desk. skipOpenGlIntegration writes a marker variable into this
 * process's environment and records that it did so. environmentForChildren removes that marker
 * again for programs the desk starts. startDesk runs the one-time start sequence.
 */
#include "deskstart.h"

#include "appprofile.h"
#include "clientviewfactory.h"
#include "metatypes.h"
#include "preferences.h"
#include "settingsstorage.h"
#include "uithememanager.h"

namespace {

const char kGlIntegration[] = "QT_XCB_GL_INTEGRATION";
// This is set only when this process wrote the variable itself, so a value the user supplied is
// passed on to children unchanged.
bool glIntegrationSkipped = false;

} // namespace

void skipOpenGlIntegration()
{
    if (qEnvironmentVariableIsSet(kGlIntegration))
        return;
    // The plugin reads this when the first window is made, so it stays set in this process.
    qputenv(kGlIntegration, "none");
    glIntegrationSkipped = true;
}

QProcessEnvironment environmentForChildren()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (glIntegrationSkipped)
        environment.remove(QString::fromLatin1(kGlIntegration));
    return environment;
}

void startDesk(ClientViewFactory &views)
{
    static bool started = false;
    // The static flag turns every call after the first into a no-op.
    if (started)
        return;
    started = true;
    registerSharedMetaTypes();
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    Preferences::initInstance();
    UIThemeManager::initInstance();
    ClientViewFactory::install(&views);
}
