#pragma once

#include <QString>

class QSettings;

namespace Private {
class Profile;
}

// Where corvane-desk keeps its files: the active profile's cache, configuration, data and
// downloads folders, and the INI settings objects opened by name. A process-wide singleton
// made first at start-up and kept until the process ends. GUI thread.
class AppProfile
{
public:
    enum SpecialFolder
    {
        Cache = 0,
        Config = 1,
        Data = 2,
        Downloads = 3,
    };

    // Once: an empty rootPath gives the default profile (QStandardPaths), a non-empty one a
    // profile rooted there. Creates the cache, configuration and data folders; a folder that
    // cannot be made ends the process with a non-zero exit code. Later calls do nothing.
    static void initInstance(const QString &rootPath, const QString &configurationName);
    // Null before initInstance.
    static AppProfile *instance();

    // The folder of that kind, always ending in "/".
    QString location(SpecialFolder folder) const;
    // Creates the folder with its parents, or ends the process when that fails.
    void ensureDirectory(SpecialFolder folder) const;
    // A new settings object for name; the caller deletes it.
    QSettings *applicationSettings(const QString &name) const;

private:
    AppProfile(const QString &rootPath, const QString &configurationName);
    ~AppProfile();
    AppProfile(const AppProfile &) = delete;
    AppProfile &operator=(const AppProfile &) = delete;

    Private::Profile *m_profile;
};
