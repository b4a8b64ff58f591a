#pragma once

#include <QString>

// Whole-file digests for backup files and their compressed companions. The file is read in
// 1 MiB blocks into one buffer per call, so memory does not grow with the file; other
// readers and writers are not locked out. Safe to call from any thread, several at once.

// MD5 of the file at filePath (UTF-8 on disk) as 32 lower-case hex digits.
// False, with digest left empty, when the file cannot be opened or a read fails part way
// (a digest of part of the file must not be stored as the file's digest).
bool fileDigestMd5(const QString &filePath, QString &digest);

// As fileDigestMd5, SHA-256 as 64 lower-case hex digits.
bool fileDigestSha256(const QString &filePath, QString &digest);
