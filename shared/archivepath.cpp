/*
 * Derives the archive path of a backup file by rewriting only the file name after the last native
 * separator.
 */
#include "archivepath.h"

#include <QDir>

QString make7zFilePath(const QString &backupFilePath)
{
    const QString path = QDir::toNativeSeparators(backupFilePath);
    const int cut = path.lastIndexOf(QDir::separator());
    // With no separator the whole path is the file name, so "db.bak" gives "db_bak.7z".
    if (cut < 0)
        return QStringLiteral("%1.7z").arg(
            QString(path).replace(QLatin1Char('.'), QLatin1Char('_')));
    const QString folder = path.left(cut);
    const QString fileName = path.mid(cut + 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1%2%3.7z").arg(folder, QDir::separator(), fileName);
}
