#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Typed access to corvane-desk's window and list settings, over SettingsStorage. A
// process-wide singleton made after the storage; GUI thread.
class Preferences : public QObject
{
    Q_OBJECT

public:
    // Once, after SettingsStorage::initInstance.
    static void initInstance();
    // Null before initInstance.
    static Preferences *instance();

    // Getters read an absent key as empty text or an empty byte array, never a default of
    // their own. Setters mark the storage dirty only when the value changes.
    QString customUIThemePath() const;
    QByteArray mainWindowGeometry() const;
    void setMainWindowGeometry(const QByteArray &geometry);
    QByteArray scheduleListHeaderState() const;
    void setScheduleListHeaderState(const QByteArray &state);
    QByteArray logListHeaderState() const;
    void setLogListHeaderState(const QByteArray &state);
    QByteArray viewListHeaderState() const;
    void setViewListHeaderState(const QByteArray &state);

signals:
    // After apply() has saved the storage.
    void changed();

public slots:
    // Saves the storage; emits changed() when that succeeded.
    void apply();

private:
    Preferences() = default;
    ~Preferences() override = default;
};
