#pragma once

#include <QDir>
#include <QString>

class QSettings;

// The two kinds of profile behind AppProfile. Values owned by AppProfile; GUI thread.
namespace Private {

class Profile
{
public:
    virtual ~Profile() = default;

    virtual QString rootPath() const = 0;
    virtual QString cacheLocation() const = 0;
    virtual QString configLocation() const = 0;
    virtual QString dataLocation() const = 0;
    virtual QString downloadLocation() const = 0;
    // A new settings object for name, without a parent; the caller deletes it.
    virtual QSettings *applicationSettings(const QString &name) const = 0;

    // The application name followed by the configuration suffix.
    QString profileName() const;

protected:
    explicit Profile(const QString &configurationName);
    // "_" and the configuration name, or empty.
    QString m_configurationSuffix;
};

// Everything where QStandardPaths puts it; settings are user-scope INI files whose
// organisation is the profile name.
class DefaultProfile : public Profile
{
public:
    explicit DefaultProfile(const QString &configurationName);

    QString rootPath() const override;
    QString cacheLocation() const override;
    QString configLocation() const override;
    QString dataLocation() const override;
    QString downloadLocation() const override;
    QSettings *applicationSettings(const QString &name) const override;
};

// Everything under <rootPath>/<profile name>: cache, config, data, downloads; the settings
// of a name N are config/N.ini.
class CustomProfile : public Profile
{
public:
    CustomProfile(const QString &rootPath, const QString &configurationName);

    QString rootPath() const override;
    QString cacheLocation() const override;
    QString configLocation() const override;
    QString dataLocation() const override;
    QString downloadLocation() const override;
    QSettings *applicationSettings(const QString &name) const override;

private:
    QDir m_rootDirectory;
};

} // namespace Private
