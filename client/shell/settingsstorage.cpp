#include "settingsstorage.h"

#include "appprofile.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QReadLocker>
#include <QSettings>
#include <QSysInfo>
#include <QWriteLocker>

#include <memory>

#include <cerrno>
#include <csignal>

namespace {

// Also the application name; both settings files are named after it.
const QString kStorageName = QStringLiteral("corvane-desk");
const QString kCompanionSuffix = QStringLiteral("_new");
constexpr int kSaveDelayMs = 5000;

SettingsStorage *g_storage = nullptr;

// The main file beside a companion: the path without its last "_new".
QString mainPathOf(const QString &companionPath)
{
    QString path = companionPath;
    const int at = path.lastIndexOf(kCompanionSuffix, -1, Qt::CaseInsensitive);
    if (at >= 0)
        path.remove(at, kCompanionSuffix.size());
    return path;
}

// QSettings holds "<file>.lock" while it writes. One left by a killed client is judged stale
// only by its age (about 30 s) when it is empty, and the GUI thread would wait that long: an
// empty or unreadable lock, or one naming a process of this host that has ended, goes first.
// A lock of a live process is left to QSettings.
void removeStaleLock(const QString &lockPath)
{
    if (!QFileInfo::exists(lockPath))
        return;
    qint64 pid = 0;
    QString host;
    QString application;
    bool stale = !QLockFile(lockPath).getLockInfo(&pid, &host, &application);
    if (!stale && pid > 0 && (host.isEmpty() || host == QSysInfo::machineHostName()))
        stale = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    if (stale)
        QFile::remove(lockPath);
}

} // namespace

void SettingsStorage::initInstance()
{
    if (!g_storage)
        g_storage = new SettingsStorage();
}

void SettingsStorage::freeInstance()
{
    delete g_storage;
    g_storage = nullptr;
}

SettingsStorage *SettingsStorage::instance()
{
    return g_storage;
}

SettingsStorage::SettingsStorage()
    : m_data(readSettings(kStorageName))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SettingsStorage::save);
}

SettingsStorage::~SettingsStorage()
{
    // The last window geometry and dialog sizes arrive during the application's teardown,
    // within the five seconds; they must not wait for a timer that will never fire.
    save();
}

QVariant SettingsStorage::loadValue(const QString &key, const QVariant &defaultValue) const
{
    QReadLocker locker(&m_lock);
    return m_data.value(key, defaultValue);
}

void SettingsStorage::storeValue(const QString &key, const QVariant &value)
{
    QWriteLocker locker(&m_lock);
    auto entry = m_data.find(key);
    if (entry == m_data.end())
        entry = m_data.insert(key, QVariant());
    // An equal value neither writes nor postpones a write already waiting.
    if (*entry == value)
        return;
    *entry = value;
    m_dirty = true;
    m_saveTimer.start();
}

bool SettingsStorage::isDirty() const
{
    QReadLocker locker(&m_lock);
    return m_dirty;
}

bool SettingsStorage::save()
{
    if (!m_dirty)
        return true;
    QWriteLocker locker(&m_lock);
    if (!m_dirty)
        return true;
    if (writeSettings(kStorageName, m_data)) {
        m_dirty = false;
        return true;
    }
    m_saveTimer.start();
    return false;
}

QHash<QString, QVariant> SettingsStorage::readSettings(const QString &name)
{
    QHash<QString, QVariant> data;
    // A companion with keys is the newest complete table: the last save stopped before its
    // replacement of the main file. Finish that replacement now.
    const QString companion = loadSettingsInto(name + kCompanionSuffix, data);
    if (!companion.isEmpty()) {
        const QString main = mainPathOf(companion);
        deleteFileForcibly(main);
        // A failure here is repeated by the next save.
        QFile::rename(companion, main);
    } else {
        loadSettingsInto(name, data);
    }
    return data;
}

bool SettingsStorage::writeSettings(const QString &name, const QHash<QString, QVariant> &data)
{
    std::unique_ptr<QSettings> settings(
        AppProfile::instance()->applicationSettings(name + kCompanionSuffix));
    removeStaleLock(settings->fileName() + QStringLiteral(".lock"));
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        settings->setValue(it.key(), it.value());
    // QSettings writes through a temporary file and a rename, so the companion is either the
    // previous one or this whole table, never a part of it.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        return false;
    const QString companion = settings->fileName();
    settings.reset();
    const QString main = mainPathOf(companion);
    deleteFileForcibly(main);
    return QFile::rename(companion, main);
}

QString SettingsStorage::loadSettingsInto(const QString &name, QHash<QString, QVariant> &data)
{
    std::unique_ptr<QSettings> settings(AppProfile::instance()->applicationSettings(name));
    const QStringList keys = settings->allKeys();
    if (keys.isEmpty())
        return {};
    for (const QString &key : keys)
        data.insert(key, settings->value(key));
    return settings->fileName();
}

bool SettingsStorage::deleteFileForcibly(const QString &path)
{
    if (!QFile::exists(path))
        return true;
    QFile::setPermissions(path,
        QFile::permissions(path) | QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
            | QFile::WriteUser);
    return QFile::remove(path);
}
