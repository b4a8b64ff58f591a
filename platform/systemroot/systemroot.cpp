/*
 * Finds the folder that platform state lives under, taken from CORVANE_SYSTEM_ROOT, and builds
 * paths inside it.
 */
#include "systemroot.h"

#include <QDir>

QString systemRootPath()
{
    QString root = qEnvironmentVariable("CORVANE_SYSTEM_ROOT");
    if (root.isEmpty())
        return QStringLiteral("/");
    // For example, "/tmp/r//" becomes "/tmp/r", while "/" stays "/".
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

QString systemRootFilePath(const QString &relativePath)
{
    return QDir::cleanPath(systemRootPath() + QLatin1Char('/') + relativePath);
}

bool isRealSystemRoot()
{
    return QDir(systemRootPath()).canonicalPath() == QLatin1String("/");
}
