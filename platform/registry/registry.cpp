#include "registry.h"

#include "durablefile.h"
#include "systemroot.h"

#include <QDebug>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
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

// Text that QSettings' INI format reads back as it stands, with no quoting or escapes.
bool isPlainIniText(const QString &text)
{
    if (text.trimmed() != text || text.startsWith(QLatin1Char('[')))
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() > 0x7e
            || QStringLiteral("=;,\\\"#").contains(c))
            return false;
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

bool publishRegistryValue(const QString &keyPath, const QString &name, const QVariant &value)
{
    const QString file = registryKeyFilePath(keyPath);
    if (!preparePublicFolders(QFileInfo(file).path()))
        return false;
    // QSettings writes through a buffered QSaveFile, which renames a file cut short by a full
    // disk over the old one: the key's values are read with it but written here.
    QMap<QString, QString> values;
    {
        const QSettings current(file, QSettings::IniFormat);
        for (const QString &existing : current.allKeys())
            values.insert(existing, current.value(existing).toString());
    }
    values.insert(name, value.toString());
    QByteArray text = "[General]\n";
    for (auto at = values.cbegin(); at != values.cend(); ++at) {
        if (at.key().isEmpty() || at.key().contains(QLatin1Char('/')) || !isPlainIniText(at.key())
            || !isPlainIniText(at.value())) {
            qWarning().noquote() << QStringLiteral("registry key %1: value %2 cannot be kept")
                                        .arg(keyPath, at.key());
            return false;
        }
        text += at.key().toUtf8() + '=' + at.value().toUtf8() + '\n';
    }
    const QString failure = replaceFileWhole(file, text, publicFile);
    if (!failure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("registry key %1: %2").arg(keyPath, failure);
        return false;
    }
    return true;
}
