/*
 * Prepares a temporary folder holding a copy of corvane-desk, from which tests start it as its own
 * process, and drives that process's windows through the X server. DeskFolder copies the program
 * into its QTemporaryDir and, when asked, the kit and crash-report stubs beside it. It then starts
 * the program there, and reads back the files those stubs write into the same folder. start
 * removes the stubs' path variables, so the files land there under their default names. xdo runs
 * one xdotool command, and the other free functions build its arguments to click, find windows,
 * send keys and count windows.
 */
#include "deskfixture.h"

#include "deskstart.h"
#include "placeholderviews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "screenshots.h"

void initClientSingletons()
{
    // Static, so the factory lives for the rest of the process instead of ending with this call.
    static PlaceholderViewFactory views;
    startDesk(views);
}

DeskFolder::DeskFolder(int extras)
{
    QFile::copy(QStringLiteral(DESK_PROGRAM), program());
    if (extras & Kit)
        QFile::copy(QStringLiteral(STUB_KIT_PROGRAM), dir.filePath(QStringLiteral("corvane-kit")));
    // Both crash-report flags copy to the same name; QFile::copy never overwrites, so with both
    // set the full library stays.
    if (extras & CrashRpt)
        QFile::copy(QStringLiteral(STUB_CRASHRPT_FULL), dir.filePath(QStringLiteral("libcrashrpt.so")));
    if (extras & CrashRptIncomplete)
        QFile::copy(QStringLiteral(STUB_CRASHRPT_INCOMPLETE), dir.filePath(QStringLiteral("libcrashrpt.so")));
}

QStringList DeskFolder::kitArguments() const
{
    QFile file(dir.filePath(QStringLiteral("kit-args.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty when the stub never ran, since the file is then absent; otherwise the working folder
    // comes first, then each argument.
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList DeskFolder::crashLog() const
{
    // Found under this default name because start removes CRASHRPT_STUB_LOG and runs the program
    // in this folder.
    QFile file(dir.filePath(QStringLiteral("crashrpt-stub.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

std::unique_ptr<QProcess> DeskFolder::start(const QProcessEnvironment &extra) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these, a path set for the test itself would send the stubs' output outside the
    // folder that kitArguments and crashLog read.
    env.remove(QStringLiteral("CRASHRPT_STUB_LOG"));
    env.remove(QStringLiteral("KIT_STUB_OUT"));
    env.insert(extra);
    // insert cannot remove a variable, so an empty value in extra means removal: XDG_RUNTIME_DIR
    // given as "" leaves the child without it.
    for (const QString &key : extra.keys()) {
        if (extra.value(key).isEmpty())
            env.remove(key);
    }
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(dir.path());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program(), QStringList());
    process->waitForStarted(10000);
    return process;
}

bool xdo(const QStringList &arguments, QString *out, int timeoutMs)
{
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    // On timeout the process is killed and reaped before returning, so the QProcess is not
    // destroyed while still running.
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished();
        return false;
    }
    if (out)
        *out = QString::fromUtf8(run.readAllStandardOutput());
    // Output is captured even on failure; success needs both a normal exit and code 0.
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

bool clickAt(const QPoint &nativePoint, int button, int repeat)
{
    // With repeat above 1, xdotool waits 80 ms between clicks.
    return xdo({ QStringLiteral("mousemove"), QString::number(nativePoint.x()), QString::number(nativePoint.y()),
        QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat), QStringLiteral("--delay"),
        QStringLiteral("80"), QString::number(button) });
}

qulonglong findWindow(qint64 pid, const QString &name, int timeoutMs)
{
    qulonglong found = 0;
    // 0 when no such window showed in time.
    (void)QTest::qWaitFor([&] {
        QString out;
        // The ^ and $ anchors make xdotool's name pattern match the whole title, not part of it.
        if (!xdo({ QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid), QStringLiteral("--name"), QLatin1Char('^') + name + QLatin1Char('$') },
                &out, 5000))
            return false;
        // Takes the first id listed; an empty or unreadable answer gives 0, which keeps the wait
        // going.
        found = out.split('\n', Qt::SkipEmptyParts).value(0).toULongLong();
        return found != 0;
    }, timeoutMs);
    return found;
}

bool keyToWindow(qulonglong window, const QString &key)
{
    return xdo({ QStringLiteral("key"), QStringLiteral("--window"), QString::number(window), key });
}

int visibleWindowCount(qint64 pid)
{
    QString out;
    // A failed search counts as no windows.
    if (!xdo({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid) }, &out))
        return 0;
    return out.split('\n', Qt::SkipEmptyParts).size();
}
