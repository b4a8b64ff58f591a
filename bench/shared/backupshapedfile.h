#pragma once

#include <QString>
#include <QtGlobal>

// Writes files shaped like SQL Server backups, so compression and digests meet what they meet
// in the field: 8 KiB pages with a header, rows of mixed text and numbers, zeroed free space,
// and about a fifth of the bytes random (hashes, compressed or encrypted columns, whole pages
// of images). Seeded, so every run writes the same bytes.
class BackupShapedFile
{
public:
    explicit BackupShapedFile(quint64 seed = 20240317)
        : m_seed(seed)
    { }

    bool write(const QString &path, qint64 size);
    // Share of the written bytes that came from the random generator, 0 to 1.
    double randomShare() const { return m_written > 0 ? double(m_random) / double(m_written) : 0; }

private:
    quint64 m_seed;
    qint64 m_written = 0;
    qint64 m_random = 0;
};
