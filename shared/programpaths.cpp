#include "programpaths.h"

#include <QFile>

QString moduleFilePath()
{
    // Works before and without a QCoreApplication, and for paths of any length.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString moduleDirPath()
{
    const QString path = moduleFilePath();
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : path.left(cut);
}
