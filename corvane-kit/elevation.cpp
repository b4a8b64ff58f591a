#include "elevation.h"

#include "systemroot.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <unistd.h>

Elevation::Need Elevation::decide(
    bool isRoot, bool realSystemRoot, bool managerWritable, bool havePkexec)
{
    if (isRoot || !realSystemRoot || managerWritable)
        return Need::None;
    return havePkexec ? Need::Pkexec : Need::Refuse;
}

bool Elevation::mayWrite(const QString &folder)
{
    QString path = QDir::cleanPath(folder);
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return false;
        path = parent;
    }
    return QFileInfo(path).isDir()
        && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

QStringList Elevation::pkexecArguments(const QString &toolPath, const QStringList &arguments)
{
    return QStringList { toolPath } + arguments;
}

QString Elevation::pkexecPath()
{
    const QString path = QStringLiteral("/usr/bin/pkexec");
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0 ? path : QString();
}

QString serviceManagerFolder()
{
    return systemRootFilePath(QStringLiteral("var/lib/corvane/scm"));
}

Elevation::Need Elevation::forThisProcess()
{
    const bool realRoot = isRealSystemRoot();
    return decide(::geteuid() == 0, realRoot, realRoot && mayWrite(serviceManagerFolder()),
        !pkexecPath().isEmpty());
}

namespace {

// pkexec's own exit code when it refused or failed; any other is the elevated tool's.
constexpr int kPkexecNotAuthorised = 127;

} // namespace

Elevation::PkexecAnswer Elevation::runPkexec(const QString &pkexec, const QStringList &arguments)
{
    PkexecAnswer answer;
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(arguments);
    // pkexec's text agent asks for the password on the terminal, the tool it runs prints there.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    QByteArray errors;
    const auto passOn = [&] {
        const QByteArray chunk = process.readAllStandardError();
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        // Only the start matters: pkexec says why it refused before anything else.
        if (errors.size() < 4096)
            errors += chunk.left(4096 - errors.size());
    };
    QObject::connect(&process, &QProcess::readyReadStandardError, passOn);
    process.start();
    if (!process.waitForStarted(-1)) {
        answer.errors = process.errorString();
        return answer;
    }
    process.waitForFinished(-1);
    passOn();
    answer.ran = process.exitStatus() == QProcess::NormalExit;
    answer.exitCode = process.exitCode();
    answer.errors = QString::fromLocal8Bit(errors);
    return answer;
}

Elevation::Refusal Elevation::refusalOf(const PkexecAnswer &answer)
{
    if (!answer.ran)
        return Refusal::PkexecFailed;
    // 126: the user dismissed pkexec's dialog, and knows.
    if (answer.exitCode != kPkexecNotAuthorised)
        return Refusal::None;
    // "Error executing command as another user: Not authorized": the user may not, or the
    // password given was not an administrator's.
    if (answer.errors.contains(QLatin1String("Not authorized")))
        return Refusal::NotAuthorized;
    // No agent of the session answered, and pkexec could not start its own on a terminal
    // ("Error creating textual authentication agent: ...") or found none at all.
    if (answer.errors.contains(QLatin1String("Error creating textual authentication agent"))
        || answer.errors.contains(QLatin1String("No authentication agent found")))
        return Refusal::NoAuthenticationAgent;
    return Refusal::PkexecFailed;
}

QString Elevation::pkexecReason(const PkexecAnswer &answer)
{
    for (const QString &line : answer.errors.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return answer.ran ? QStringLiteral("exit code %1").arg(answer.exitCode)
                      : QStringLiteral("pkexec did not run");
}
