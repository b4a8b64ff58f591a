/*
 * Existence checks that count only files: a folder at that path gives false, and so does an empty
 * path.
 */
#include "fileprobe.h"

#include <QFileInfo>

bool fileSizeIfExists(const QString &path, qint64 &size)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        return false;
    size = info.size();
    return true;
}

bool fileExists(const std::wstring &path)
{
    const QFileInfo info(QString::fromStdWString(path));
    return !path.empty() && info.exists() && !info.isDir();
}
