#include "deskstart.h"

#include "appprofile.h"
#include "clientviewfactory.h"
#include "metatypes.h"
#include "preferences.h"
#include "settingsstorage.h"
#include "uithememanager.h"

void startDesk(ClientViewFactory &views)
{
    static bool started = false;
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
