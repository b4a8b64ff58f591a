/*
 * Reads a dialog's size once from the settings storage and writes it back only when it has
 * changed, so a size left unchanged is not stored again.
 */
#include "storeddialogsize.h"

#include "settingsstorage.h"

#include <QVariant>

StoredDialogSize::StoredDialogSize(const QString &key)
    : m_sizeKey(key)
{
    SettingsStorage *storage = SettingsStorage::instance();
    if (!storage)
        return;
    QVariant value = storage->loadValue(m_sizeKey, QSize(-1, -1));
    // A stored value of another type that converts to a size is taken; otherwise the size stays
    // (-1, -1).
    if (value.userType() == QMetaType::QSize)
        m_lastSize = value.toSize();
    else if (value.convert(QMetaType::QSize))
        m_lastSize = value.toSize();
}

void StoredDialogSize::remember(const QSize &current)
{
    if (current == m_lastSize)
        return;
    m_lastSize = current;
    if (SettingsStorage *storage = SettingsStorage::instance())
        storage->storeValue(m_sizeKey, QVariant(current));
}
