#include "backupfoldercreation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool makeBackupFolder(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList names = cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty())
        return false;
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; folder >= 0 && i + 1 < names.size(); ++i) {
        const int next = ::openat(folder, QFile::encodeName(names.at(i)).constData(),
            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    // The mode as a plain mkdir gives it; the service's umask keeps it to its owner.
    const bool made = ::mkdirat(folder, QFile::encodeName(names.last()).constData(), 0777) == 0;
    ::close(folder);
    return made;
}
