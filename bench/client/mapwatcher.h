#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;
struct xcb_connection_t;

// Watches an X display's root window for top-level windows being mapped (MapNotify) and
// notes, per owning process (_NET_WM_PID), when the first of its windows was mapped: the
// moment a user sees a window, the same for every program. Lives on the GUI thread; events
// are read from the Qt event loop.
class MapWatcher : public QObject
{
public:
    explicit MapWatcher(QObject *parent = nullptr);
    ~MapWatcher() override;

    // Connects to display (":<n>"); false when it cannot.
    bool open(const QString &display);
    // Nanoseconds on the watcher's clock (started by open()) when the first window of pid was
    // mapped; -1 while none has been.
    qint64 mappedAt(qint64 pid) const { return m_mapped.value(pid, -1); }
    qint64 now() const { return m_clock.nsecsElapsed(); }

    // Called with the pid whenever a process's first window has been mapped.
    std::function<void(qint64 pid)> onMapped;

private:
    void readEvents();
    qint64 windowPid(quint32 window) const;

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    quint32 m_pidAtom = 0;
    QElapsedTimer m_clock;
    QHash<qint64, qint64> m_mapped;
};
