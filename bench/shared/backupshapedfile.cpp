/*
 * Generates the test file page by page from a generator seeded with m_seed, so equal seeds and
 * sizes give equal bytes; write() also resets and refills the written and random byte counts that
 * randomShare() reads afterwards.
 */
#include "backupshapedfile.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

bool BackupShapedFile::write(const QString &path, qint64 size)
{
    static const char *const names[] = { "Contoso Ltd", "Northwind", "Fabrikam", "Adventure Works",
        "Tailspin", "Wide World Importers", "Litware", "Proseware" };
    static const char *const states[] = { "paid", "pending", "shipped", "cancelled", "returned" };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Seeded here on every call, so repeated write() calls produce identical files.
    std::mt19937_64 random(m_seed);
    std::vector<char> page(8192);
    m_written = 0;
    m_random = 0;
    // Loops while a page starts below size, so the last page may be cut short: size 10000 gives
    // pages 0 and 1, the second writing 1808 bytes.
    for (qint64 number = 0; number * 8192 < size; ++number) {
        std::fill(page.begin(), page.end(), '\0');
        char *p = page.data();
        qint64 randomHere = 0;
        // About 8 pages in 100 are entirely random bytes.
        if (random() % 100 < 8) {
            for (char &c : page)
                c = char(random());
            randomHere = 8192;
        } else {
            // Row pages begin with the page number and a flag byte; rows start at offset 96 and
            // stop short of a random mark between 5000 and 7999, leaving the rest zero.
            std::memcpy(p, &number, sizeof number);
            p[8] = 1;
            int at = 96;
            const int used = 5000 + int(random() % 3000);
            while (at + 200 < used) {
                char row[160];
                const int n = std::snprintf(row, sizeof row,
                    "%llu|%s|2024-%02d-%02d %02d:%02d:%02d|%s|%u.%02u",
                    (unsigned long long)(number * 40 + at), names[random() % 8],
                    int(random() % 12 + 1), int(random() % 28 + 1), int(random() % 24),
                    int(random() % 60), int(random() % 60), states[random() % 5],
                    unsigned(random() % 100000), unsigned(random() % 100));
                std::memcpy(p + at, row, size_t(n));
                at += n;
                // A digest or a small binary column on most rows.
                if (random() % 4 != 0) {
                    for (int i = 0; i < 20; ++i)
                        p[at++] = char(random());
                    randomHere += 20;
                }
                p[at++] = '\0';
            }
        }
        const qint64 left = qMin<qint64>(8192, size - number * 8192);
        if (file.write(page.data(), left) < 0)
            return false;
        m_written += left;
        // Clamped to the bytes written, so a short last page counts no more random bytes than it
        // wrote.
        m_random += qMin(randomHere, left);
    }
    return true;
}
