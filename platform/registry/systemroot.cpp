/*
 * Builds paths under the system root read from CORVANE_SYSTEM_ROOT; cleanPath turns root "/" with
 * "etc" into "/etc", not "//etc".
 */
#include "systemroot.h"

#include <QDir>

QString systemRootPath()
{
    const QString root = qEnvironmentVariable("CORVANE_SYSTEM_ROOT");
    return root.isEmpty() ? QStringLiteral("/") : root;
}

QString systemRootFilePath(const QString &relativePath)
{
    return QDir::cleanPath(systemRootPath() + QLatin1Char('/') + relativePath);
}
