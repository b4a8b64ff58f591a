#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// A save that a dialog has sent and whose answer it waits for. The service's answer ends the
// wait (finish); when none comes within the bound, timedOut fires once. Owned by the dialog;
// GUI thread.
class PendingSave : public QObject
{
    Q_OBJECT

public:
    explicit PendingSave(QObject *parent);

    // Starts waiting, from now; a save sent again waits anew.
    void begin();
    // Ends the wait without a signal; returns whether one was waited for.
    bool finish();
    bool isWaiting() const { return m_bound.isActive(); }

    // How long a save waits for its answer (the tests shorten it).
    static int boundMs();
    static void setBoundMs(int ms);
    // What the save's box says when the answer did not come.
    static QString noAnswerText();

signals:
    void timedOut();

private:
    QTimer m_bound;
};
