#include "preferences.h"

#include "settingsstorage.h"

#include <QVariant>

namespace {

const QString kCustomUIThemePath = QStringLiteral("Preferences/General/CustomUIThemePath");
const QString kMainWindowGeometry = QStringLiteral("MainWindow/geometry");
const QString kScheduleListHeaderState = QStringLiteral("ScheduleList/qt5/HeaderState");
const QString kLogListHeaderState = QStringLiteral("LogList/qt5/HeaderState");
const QString kViewListHeaderState = QStringLiteral("ViewList/qt5/HeaderState");

Preferences *g_preferences = nullptr;

QVariant load(const QString &key)
{
    return SettingsStorage::instance()->loadValue(key, QVariant());
}

void store(const QString &key, const QByteArray &value)
{
    SettingsStorage::instance()->storeValue(key, value);
}

} // namespace

void Preferences::initInstance()
{
    if (!g_preferences)
        g_preferences = new Preferences();
}

Preferences *Preferences::instance()
{
    return g_preferences;
}

QString Preferences::customUIThemePath() const
{
    return load(kCustomUIThemePath).toString();
}

QByteArray Preferences::mainWindowGeometry() const
{
    return load(kMainWindowGeometry).toByteArray();
}

void Preferences::setMainWindowGeometry(const QByteArray &geometry)
{
    store(kMainWindowGeometry, geometry);
}

QByteArray Preferences::scheduleListHeaderState() const
{
    return load(kScheduleListHeaderState).toByteArray();
}

void Preferences::setScheduleListHeaderState(const QByteArray &state)
{
    store(kScheduleListHeaderState, state);
}

QByteArray Preferences::logListHeaderState() const
{
    return load(kLogListHeaderState).toByteArray();
}

void Preferences::setLogListHeaderState(const QByteArray &state)
{
    store(kLogListHeaderState, state);
}

QByteArray Preferences::viewListHeaderState() const
{
    return load(kViewListHeaderState).toByteArray();
}

void Preferences::setViewListHeaderState(const QByteArray &state)
{
    store(kViewListHeaderState, state);
}

void Preferences::apply()
{
    if (SettingsStorage::instance()->save())
        emit changed();
}
