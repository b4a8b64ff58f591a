#include "elevation.h"

#include "systemroot.h"

#include <QDir>
#include <QFileInfo>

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
