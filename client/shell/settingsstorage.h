#pragma once

#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QTimer>
#include <QVariant>

// corvane-desk's persistent user-interface settings: a key/value table in memory, loaded once
// from the profile's INI file and written back 5000 ms after the last change and when the
// storage is freed at the end of the program. Every write goes to the "_new" companion file,
// which then replaces the main file, so a process killed at any moment leaves one complete
// settings file behind. A process-wide singleton made after AppProfile; GUI thread (the lock
// still orders every access).
class SettingsStorage : public QObject
{
    Q_OBJECT

public:
    // Once, after AppProfile::initInstance: makes the singleton and loads the table.
    static void initInstance();
    // Saves what is pending and destroys the singleton; start-up calls it after the
    // application object has gone.
    static void freeInstance();
    // Null before initInstance and after freeInstance.
    static SettingsStorage *instance();

    // The stored value, or defaultValue when the table has no entry for key.
    QVariant loadValue(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Records value; a value equal to the stored one changes nothing, any other marks the table
    // dirty and (re)starts the 5000 ms save.
    void storeValue(const QString &key, const QVariant &value);

    // True while changes are not on disk yet.
    bool isDirty() const;
    // True while the delayed save is waiting to run.
    bool isSavePending() const { return m_saveTimer.isActive(); }

public slots:
    // Writes pending changes. True when nothing was pending or the write succeeded; on failure
    // the changes stay pending and the save is tried again 5000 ms later.
    bool save();

private:
    SettingsStorage();
    ~SettingsStorage() override;

    static QHash<QString, QVariant> readSettings(const QString &name);
    static bool writeSettings(const QString &name, const QHash<QString, QVariant> &data);
    static QString loadSettingsInto(const QString &name, QHash<QString, QVariant> &data);
    static bool deleteFileForcibly(const QString &path);

    QHash<QString, QVariant> m_data;
    bool m_dirty = false;
    QTimer m_saveTimer;
    mutable QReadWriteLock m_lock;
};
