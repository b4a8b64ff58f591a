#include "profile_p.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace Private {

Profile::Profile(const QString &configurationName)
    : m_configurationSuffix(
        configurationName.isEmpty() ? QString() : QLatin1Char('_') + configurationName)
{
}

QString Profile::profileName() const
{
    return QCoreApplication::applicationName() + m_configurationSuffix;
}

DefaultProfile::DefaultProfile(const QString &configurationName)
    : Profile(configurationName)
{
}

QString DefaultProfile::rootPath() const
{
    return QDir::homePath();
}

QString DefaultProfile::cacheLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + m_configurationSuffix;
}

// On Linux the folder where QSettings keeps user INI files is under XDG_CONFIG_HOME, so the
// configuration folder is the application's config location rather than its data location.
QString DefaultProfile::configLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        + m_configurationSuffix;
}

QString DefaultProfile::dataLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + m_configurationSuffix;
}

QString DefaultProfile::downloadLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QSettings *DefaultProfile::applicationSettings(const QString &name) const
{
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, profileName(), name);
}

CustomProfile::CustomProfile(const QString &rootPath, const QString &configurationName)
    : Profile(configurationName)
    , m_rootDirectory(QDir(rootPath).absoluteFilePath(profileName()))
{
}

QString CustomProfile::rootPath() const
{
    return m_rootDirectory.absolutePath();
}

QString CustomProfile::cacheLocation() const
{
    return m_rootDirectory.absoluteFilePath(QStringLiteral("cache"));
}

QString CustomProfile::configLocation() const
{
    return m_rootDirectory.absoluteFilePath(QStringLiteral("config"));
}

QString CustomProfile::dataLocation() const
{
    return m_rootDirectory.absoluteFilePath(QStringLiteral("data"));
}

QString CustomProfile::downloadLocation() const
{
    return m_rootDirectory.absoluteFilePath(QStringLiteral("downloads"));
}

QSettings *CustomProfile::applicationSettings(const QString &name) const
{
    const QString path = QDir(configLocation()).absoluteFilePath(name + QStringLiteral(".ini"));
    return new QSettings(path, QSettings::IniFormat);
}

} // namespace Private
