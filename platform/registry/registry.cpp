#include "registry.h"

#include "systemroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t publicFolder = 0755;
constexpr mode_t publicFile = 0644;

// From the system root's etc down to folder: missing folders are made, and the registry's own
// (etc/corvane and below) get 0755 even if an earlier process made them under a narrow umask.
bool preparePublicFolders(const QString &folder)
{
    const QString etc = systemRootFilePath(QStringLiteral("etc"));
    const QString own = systemRootFilePath(QStringLiteral("etc/corvane"));
    if (!folder.startsWith(etc))
        return false;
    QStringList chain;
    for (QString at = folder; at.size() >= etc.size(); at = QFileInfo(at).path())
        chain.prepend(at);
    for (const QString &at : qAsConst(chain)) {
        const QByteArray name = QFile::encodeName(at);
        struct stat status;
        const bool existed = ::lstat(name.constData(), &status) == 0;
        if (!existed && ::mkdir(name.constData(), publicFolder) != 0 && errno != EEXIST)
            return false;
        if ((!existed || at.startsWith(own)) && ::lstat(name.constData(), &status) == 0
            && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
            && (status.st_mode & 07777) != publicFolder)
            ::chmod(name.constData(), publicFolder);
    }
    return true;
}

} // namespace

QString registryKeyFilePath(const QString &keyPath)
{
    // Only plain key names become path parts: "..", "." and empty parts are dropped, so a key
    // name can never reach outside the registry folder.
    QStringList parts;
    for (const QString &part : QString(keyPath)
                                   .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            parts.append(part);
    }
    return systemRootFilePath(
        QStringLiteral("etc/corvane/") + parts.join(QLatin1Char('/')) + QStringLiteral(".ini"));
}

std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath)
{
    return std::make_unique<QSettings>(registryKeyFilePath(keyPath), QSettings::IniFormat);
}

bool publishRegistryKey(QSettings &key)
{
    const QString file = key.fileName();
    if (!preparePublicFolders(QFileInfo(file).path()))
        return false;
    // QSettings replaces the file through a new one that takes the rights of the old: a first
    // file is made here with the rights the readers need.
    const QByteArray name = QFile::encodeName(file);
    const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        publicFile);
    if (created >= 0) {
        ::fchmod(created, publicFile);
        ::close(created);
    }
    key.sync();
    struct stat status;
    if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode)
        && (status.st_mode & 07777) != publicFile)
        ::chmod(name.constData(), publicFile);
    return key.status() == QSettings::NoError;
}
