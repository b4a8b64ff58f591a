#include "elevation.h"

#include "systemroot.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

QStringList Elevation::pkexecArguments(
    const QString &toolPath, const QStringList &arguments, const QProcessEnvironment &environment)
{
    // pkexec runs the program with a fresh environment: env puts the display back.
    QStringList list { QStringLiteral("/usr/bin/env") };
    for (const char *name : { "DISPLAY", "XAUTHORITY" }) {
        const QString key = QString::fromLatin1(name);
        QString value = environment.value(key);
        if (value.isEmpty() && key == QLatin1String("XAUTHORITY")
            && environment.contains(QStringLiteral("HOME")))
            value = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.Xauthority");
        if (!value.isEmpty())
            list << key + QLatin1Char('=') + value;
    }
    list << toolPath << arguments;
    return list;
}

QString Elevation::pkexecPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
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
