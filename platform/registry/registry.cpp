#include "registry.h"

#include "systemroot.h"

#include <QStringList>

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
