#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Replaces the file at `path` by `bytes`, whole or not at all. The bytes go to a new file
// beside it (created with `mode`), every write is checked, the file is flushed to the disk
// with fsync, and only then is it renamed over `path`. Returns an empty text when the new
// file is in place; otherwise the reason (the step, the file and the system's word, e.g.
// "cannot write /x/backup-cfg2.dat: No space left on device"), with the old file left as it
// was and nothing of the new one beside it; `error`, when given, then holds the errno of the
// step that failed. Any thread; two writers of one path race, and
// the later rename wins.
QString replaceFileWhole(
    const QString &path, const QByteArray &bytes, mode_t mode, int *error = nullptr);
