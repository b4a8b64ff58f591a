#include "serviceowner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

QString installedAgentPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvane-agent"));
}

bool isServiceOwner(uid_t uid)
{
    if (uid == 0)
        return true;
    // The file itself, not what a link points at: a link anyone may have made.
    struct stat status {};
    if (::lstat(QFile::encodeName(installedAgentPath()).constData(), &status) != 0
        || !S_ISREG(status.st_mode))
        return false;
    return status.st_uid == uid;
}
