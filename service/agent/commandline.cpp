/*
 * Reads the agent's arguments the way the service framework does. From them it decides whether
 * this process is the managed service or a one-off command, and whether it may write the record
 * store.
 */
#include "commandline.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <unistd.h>

QString commandSwitch(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Only the first "-show" goes, and only beside another argument: "-t -show" yields "-t", while
    // "-show" alone stays first and yields no switch.
    if (args.size() > 1)
        args.removeOne(QStringLiteral("-show"));
    static const QStringList switches { QStringLiteral("-i"), QStringLiteral("-install"),
        QStringLiteral("-u"), QStringLiteral("-uninstall"), QStringLiteral("-v"),
        QStringLiteral("-version"), QStringLiteral("-t"), QStringLiteral("-terminate"),
        QStringLiteral("-p"), QStringLiteral("-pause"), QStringLiteral("-r"),
        QStringLiteral("-resume"), QStringLiteral("-f"), QStringLiteral("-firewall"),
        QStringLiteral("-c"), QStringLiteral("-command"), QStringLiteral("-h"),
        QStringLiteral("-help") };
    const QString first = args.value(0);
    return switches.contains(first) ? first : QString();
}

bool runsACommand(int argc, char **argv)
{
    if (!commandSwitch(argc, argv).isEmpty())
        return true;
    // The manager names the service in this variable of the process it starts, and only there.
    const char *service = std::getenv("CORVANE_SCM_SERVICE");
    // An absent variable, or any other service name in it, means a console start, which counts as
    // a command.
    return !service || QLatin1String(service) != QLatin1String("corvane-agent");
}

bool mayWriteStore(const QString &path)
{
    const QFileInfo file(path);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    // Creating files in the folder needs both write and search permission on it.
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return false;
    return !file.exists() || ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}
