#include "storeddialogsize.h"

#include "settingsstorage.h"

#include <QVariant>

StoredDialogSize::StoredDialogSize(const QString &key)
    : sizeKey(key)
{
    SettingsStorage *storage = SettingsStorage::instance();
    if (!storage)
        return;
    QVariant value = storage->loadValue(sizeKey, QSize(-1, -1));
    if (value.userType() == QMetaType::QSize)
        lastSize = value.toSize();
    else if (value.convert(QMetaType::QSize))
        lastSize = value.toSize();
}

void StoredDialogSize::remember(const QSize &current)
{
    if (current == lastSize)
        return;
    lastSize = current;
    if (SettingsStorage *storage = SettingsStorage::instance())
        storage->storeValue(sizeKey, QVariant(current));
}
