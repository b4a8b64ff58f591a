#pragma once

#include <QSize>
#include <QString>

// The size a dialog remembers under "<word>/DialogSize" in the settings storage: read once when
// the dialog is built, written whenever the dialog's size differs from the one last stored.
// A plain value owned by its dialog; GUI thread.
class StoredDialogSize
{
public:
    // Reads the stored size; (-1, -1) when there is none or it is no size.
    explicit StoredDialogSize(const QString &key);

    QString key() const { return m_sizeKey; }
    QSize size() const { return m_lastSize; }
    // True when the stored size can be applied (width and height both 0 or more).
    bool isUsable() const { return m_lastSize.width() >= 0 && m_lastSize.height() >= 0; }
    // Stores current when it differs from the size last read or written.
    void remember(const QSize &current);

private:
    QString m_sizeKey;
    QSize m_lastSize { -1, -1 };
};
