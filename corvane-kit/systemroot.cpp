/*
 * Reads the root from CORVANE_SYSTEM_ROOT with trailing slashes cut, and builds the service
 * manager folder under it.
 */
#include "systemroot.h"

#include <QDir>

QString systemRoot()
{
    QString root = qEnvironmentVariable("CORVANE_SYSTEM_ROOT");
    if (root.isEmpty())
        return QStringLiteral("/");
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

bool isRealSystemRoot()
{
    return QDir(systemRoot()).canonicalPath() == QLatin1String("/");
}

QString serviceManagerFolder()
{
    const QString root = systemRoot();
    // Dropping a root of "/" keeps the slash single: "/" gives "/var/lib/corvane/scm".
    return (root == QLatin1String("/") ? QString() : root) + QStringLiteral("/var/lib/corvane/scm");
}
