#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// Registry keys as the programs name them ("HKEY_LOCAL_MACHINE\Software\corvane-agent"), kept
// as INI files: <root>/etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini. Values keep
// their names. Each call opens its own QSettings, so any thread may use it.

// The INI file that holds the key.
QString registryKeyFilePath(const QString &keyPath);

// The key's values, read and written like QSettings in the native format on Windows. Writes
// reach the file when the object is destroyed or synced.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath);

// Sets one value of the key and writes its file, whole or not at all, readable by every user
// (0644) in folders every user may enter (0755), whatever the process's umask: programs of
// ordinary users read the service's values from it. Values are numbers or plain texts (no
// control characters, none of "=;,\\\"" and no blank at either end). False when the value
// cannot be kept that way or the file could not be written (logged; the old file stays).
bool publishRegistryValue(const QString &keyPath, const QString &name, const QVariant &value);
