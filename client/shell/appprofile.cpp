/*
 * Holds the one process-wide profile and maps folder kinds to paths. initInstance builds it once,
 * choosing the default or the custom backing profile by whether rootPath is empty, and then
 * creates the cache, configuration and data folders. location asks the backing profile and adds a
 * trailing slash, and settings requests are passed straight to it. instance() stays null until
 * initInstance has run.
 */
#include "appprofile.h"

#include "profile_p.h"

#include <QDir>

#include <cstdlib>

namespace {
AppProfile *g_profile = nullptr;
}

void AppProfile::initInstance(const QString &rootPath, const QString &configurationName)
{
    // A second call keeps the first profile and ignores its own arguments.
    if (g_profile)
        return;
    g_profile = new AppProfile(rootPath, configurationName);
    // The downloads folder is the user's; nothing of ours goes there, so it is not made.
    g_profile->ensureDirectory(Cache);
    g_profile->ensureDirectory(Config);
    g_profile->ensureDirectory(Data);
}

AppProfile *AppProfile::instance()
{
    return g_profile;
}

AppProfile::AppProfile(const QString &rootPath, const QString &configurationName)
    : m_profile(rootPath.isEmpty()
              ? static_cast<Private::Profile *>(new Private::DefaultProfile(configurationName))
              : new Private::CustomProfile(rootPath, configurationName))
{
}

AppProfile::~AppProfile()
{
    delete m_profile;
}

QString AppProfile::location(SpecialFolder folder) const
{
    QString path;
    switch (folder) {
    case Cache:
        path = m_profile->cacheLocation();
        break;
    case Config:
        path = m_profile->configLocation();
        break;
    case Data:
        path = m_profile->dataLocation();
        break;
    case Downloads:
        path = m_profile->downloadLocation();
        break;
    }
    // For example "/x/cache" becomes "/x/cache/", and "/x/cache/" is left alone; an empty path
    // from the backing profile becomes "/".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

void AppProfile::ensureDirectory(SpecialFolder folder) const
{
    const QString path = location(folder);
    // mkpath also succeeds when the folder already exists, so only a real failure to create it
    // ends the process.
    if (!QDir().mkpath(path)) {
        // No window exists yet; the client cannot run without its folders.
        qCritical("Could not create required directory '%s'", path.toLocal8Bit().constData());
        std::exit(EXIT_FAILURE);
    }
}

QSettings *AppProfile::applicationSettings(const QString &name) const
{
    return m_profile->applicationSettings(name);
}
