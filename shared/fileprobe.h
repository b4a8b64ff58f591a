#pragma once

#include <QString>

#include <string>

// True and the size in bytes when a file (not a folder) of that path exists; otherwise false
// and size untouched.
bool fileSizeIfExists(const QString &path, qint64 &size);

// Client: true when a file of that path exists.
bool fileExists(const std::wstring &path);
