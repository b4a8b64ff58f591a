/*
 * Runs a separate test program as the user nobody against this test's agent, then collects its
 * output and screenshots. It first prepares a temporary home owned by nobody, holding a copy of
 * the program, a screenshot directory and a private runtime directory. It then builds an
 * environment that points the program at those and at the agent's root. The program starts through
 * setpriv with nobody's uid and gid and no supplementary groups. After waiting up to three
 * minutes, the screenshots are copied into this test's own screenshot directory.
 */
#include "refuseddeskrun.h"

#include "agentfixture.h"
#include "screenshots.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper bound for the whole run of the other program, in ms, longer than its own waits on the
// agent.
constexpr int kRunMs = 180000;

} // namespace

bool runRefusedDesk(AgentFixture &agent, const QStringList &functions, QString *output)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) {
        *output = QStringLiteral("no user nobody");
        return false;
    }
    // nobody gets a home of its own and a copy of the program (the build may be closed to it);
    // of the agent's root it reads the stored port, the rest stays the service's.
    QTemporaryDir home;
    const QString program = home.filePath(QStringLiteral("refuseddesk"));
    const QString shots = home.filePath(QStringLiteral("screenshots"));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    // A copy inside the home lets nobody execute the program even where the build directory is
    // closed to that user.
    if (!QFile::copy(QStringLiteral(REFUSED_DESK_PROGRAM), program) || !QDir().mkpath(shots)
        || !QDir().mkpath(runtime)) {
        *output = QStringLiteral("cannot prepare %1").arg(home.path());
        return false;
    }
    // The home and both directories inside it must belong to nobody, or the program could not
    // write its settings, screenshots or runtime files.
    for (const QString &path : { home.path(), shots, runtime }) {
        if (::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *output = QStringLiteral("cannot give %1 to nobody").arg(path);
            return false;
        }
    }
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ::chmod(QFile::encodeName(agent.rootPath()).constData(), 0755);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // Every XDG base directory points at the temporary home, so the program's settings and caches
    // never touch those of the user running the test.
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" })
        env.insert(QString::fromLatin1(name), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("CORVANE_SYSTEM_ROOT"), agent.rootPath());
    env.insert(QStringLiteral("CORVANE_SCREENSHOT_DIR"), shots);
    // The group the agent was started with names in its refusals.
    const QString group
        = env.value(QStringLiteral("CORVANE_ADMIN_GROUP"), QStringLiteral("corvane"));
    // Passes on the group name taken from CORVANE_ADMIN_GROUP, with corvane when unset, so the
    // program can check that the refusal text names it.
    env.insert(QStringLiteral("REFUSED_DESK_GROUP"), group);
    QProcess desk;
    desk.setProcessEnvironment(env);
    desk.setWorkingDirectory(QStringLiteral("/"));
    desk.setProcessChannelMode(QProcess::MergedChannels);
    desk.start(QStringLiteral("/usr/bin/setpriv"),
        QStringList { QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
            QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
            QStringLiteral("--"), program }
            + functions);
    // The agent may live in this process: its event loop keeps running meanwhile.
    const bool ended
        = QTest::qWaitFor([&] { return desk.state() == QProcess::NotRunning; }, kRunMs);
    // On time-out the program is killed and reaped, and the run counts as failed in the result
    // below.
    if (!ended) {
        desk.kill();
        desk.waitForFinished();
    }
    *output = QString::fromUtf8(desk.readAll());
    for (const QString &shot : QDir(shots).entryList({ QStringLiteral("*.png") }, QDir::Files)) {
        const QString target = QDir(screenshotDir()).filePath(shot);
        // An older file of the same name is removed first, since QFile::copy does not overwrite an
        // existing target.
        QFile::remove(target);
        QFile::copy(QDir(shots).filePath(shot), target);
    }
    return ended && desk.exitStatus() == QProcess::NormalExit && desk.exitCode() == 0;
}
