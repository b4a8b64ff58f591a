// A corvane-desk shell in a process of its own, for the tests that need a fresh process or
// its end: shellprobe <mode> [arguments]. Folders come from the environment (XDG_*).
//   profile <root> <configuration>   AppProfile::initInstance, then prints the four locations
//                                    and the settings file and organisation of the name "N"
//   store <key> <text>               stores the text and ends within the five seconds
//   writer <keys>                    saves generation after generation of <keys> keys, each
//                                    holding the generation number, and prints "saved <n>"
//                                    after each save returned, until killed
//   dump                             loads the storage and prints every key with the first
//                                    word of its value, one "key=word" line each
//   theme                            profile, storage, preferences and theme manager before
//                                    the application object, as start-up makes them; prints
//                                    the Active Highlight colour and the style sheet

#include "appprofile.h"
#include "preferences.h"
#include "settingsstorage.h"
#include "uithememanager.h"

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int profile(const QString &root, const QString &configuration)
{
    AppProfile::initInstance(root, configuration);
    AppProfile *profile = AppProfile::instance();
    print(QStringLiteral("cache=") + profile->location(AppProfile::Cache));
    print(QStringLiteral("config=") + profile->location(AppProfile::Config));
    print(QStringLiteral("data=") + profile->location(AppProfile::Data));
    print(QStringLiteral("downloads=") + profile->location(AppProfile::Downloads));
    std::unique_ptr<QSettings> settings(profile->applicationSettings(QStringLiteral("N")));
    print(QStringLiteral("settings=") + settings->fileName());
    print(QStringLiteral("organisation=") + settings->organizationName());
    return 0;
}

int writer(int keys)
{
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    SettingsStorage *storage = SettingsStorage::instance();
    // Large values make each write take long enough for the kills to land inside it.
    const QString padding(2000, QLatin1Char('x'));
    for (qint64 generation = 1;; ++generation) {
        for (int k = 0; k < keys; ++k)
            storage->storeValue(QStringLiteral("Gen/k%1").arg(k, 3, 10, QLatin1Char('0')),
                QStringLiteral("%1 %2").arg(generation).arg(padding));
        if (!storage->save())
            return 3;
        print(QStringLiteral("saved %1").arg(generation));
    }
}

int dump()
{
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    std::unique_ptr<QSettings> settings(
        AppProfile::instance()->applicationSettings(QStringLiteral("corvane-desk")));
    for (const QString &key : settings->allKeys()) {
        const QString value = SettingsStorage::instance()->loadValue(key).toString();
        print(key + QLatin1Char('=') + value.section(QLatin1Char(' '), 0, 0));
    }
    return 0;
}

int theme()
{
    AppProfile::initInstance(QString(), QString());
    SettingsStorage::initInstance();
    Preferences::initInstance();
    UIThemeManager::initInstance();
    int argc = 1;
    char name[] = "shellprobe";
    char *argv[] = { name, nullptr };
    QApplication app(argc, argv);
    UIThemeManager::instance()->loadThemeStyleSheet();
    print(QStringLiteral("highlight=")
        + QApplication::palette().color(QPalette::Active, QPalette::Highlight).name());
    print(QStringLiteral("stylesheet=") + app.styleSheet().simplified());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString mode = args.value(0);
    if (mode == QLatin1String("profile") && args.size() == 3)
        return profile(args.at(1), args.at(2));
    if (mode == QLatin1String("store") && args.size() == 3) {
        AppProfile::initInstance(QString(), QString());
        SettingsStorage::initInstance();
        SettingsStorage::instance()->storeValue(args.at(1), args.at(2));
        SettingsStorage::freeInstance();
        return 0;
    }
    if (mode == QLatin1String("writer") && args.size() == 2)
        return writer(args.at(1).toInt());
    if (mode == QLatin1String("dump"))
        return dump();
    if (mode == QLatin1String("theme"))
        return theme();
    std::fputs("usage: shellprobe profile|store|writer|dump|theme ...\n", stderr);
    return 2;
}
