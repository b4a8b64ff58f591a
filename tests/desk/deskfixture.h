#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Helpers of the corvane-desk tests (on top of the client test ground).

// The desk started as corvane-desk starts it, with the placeholder views; once per process.
void initClientSingletons();

// A folder holding a copy of corvane-desk (and, when asked, the stand-in corvane-kit and
// libcrashrpt.so beside it), from which the program is started as a user would.
class DeskFolder
{
public:
    enum Extra
    {
        None = 0,
        Kit = 1,
        CrashRpt = 2,
        CrashRptIncomplete = 4
    };
    explicit DeskFolder(int extras = None);
    QString path() const { return dir.path(); }
    QString program() const { return dir.filePath(QStringLiteral("corvane-desk")); }
    // The lines the stand-in corvane-kit wrote (working folder first), empty until it ran.
    QStringList kitArguments() const;
    QStringList crashLog() const;

    // Starts corvane-desk here with the environment of this test plus extra; a variable that
    // extra gives as empty text is removed.
    std::unique_ptr<QProcess> start(const QProcessEnvironment &extra = QProcessEnvironment()) const;

private:
    QTemporaryDir dir;
};

// Input through the X server, as a user's (xdotool, XTEST). Coordinates are the screen's
// native pixels.
bool xdo(const QStringList &arguments, QString *out = nullptr, int timeoutMs = 15000);
bool clickAt(const QPoint &nativePoint, int button = 1, int repeat = 1);
// The first window of pid whose name is name, waiting up to timeoutMs; 0 when none.
qulonglong findWindow(qint64 pid, const QString &name, int timeoutMs = 30000);
// How many windows of pid are mapped now.
int visibleWindowCount(qint64 pid);
// Sends a key to a window of another process.
bool keyToWindow(qulonglong window, const QString &key);
