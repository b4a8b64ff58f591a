#pragma once

#include <QString>

// Path of the compressed file of a backup file: same folder, every "." of the file name turned
// into "_", then ".7z" ("/b/db_1.bak" gives "/b/db_1_bak.7z"). Native separators.
QString make7zFilePath(const QString &backupFilePath);
