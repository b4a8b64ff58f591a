/*
 * Builds what the upload queue is handed: the bare file name from a native path, the remote path
 * under the server folder, and the host text, which brackets an address holding a colon.
 */
#include "uploadtarget.h"

#include <QDir>

QString uploadFileName(const QString &localPath)
{
    const int cut = localPath.lastIndexOf(QDir::separator());
    return cut < 0 ? localPath : localPath.mid(cut + 1);
}

QString uploadRemotePath(const QString &serverPath, const QString &fileName)
{
    // With serverPath "/bak/" and "a.bak" this gives "//bak//a.bak", and the replace brings it to
    // "/bak/a.bak"; an empty serverPath gives "//a.bak", then "/a.bak".
    QString remote = QStringLiteral("/%1/%2").arg(serverPath, fileName);
    remote.replace(QLatin1String("//"), QLatin1String("/"));
    remote.remove(QLatin1String("//"));
    return remote;
}

QString uploadHostText(const QString &address, int port)
{
    if (address.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(address, QString::number(port));
    return QStringLiteral("%1:%2").arg(address, QString::number(port));
}
