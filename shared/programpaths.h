#pragma once

#include <QString>

// Where the running program lies; its folder holds the settings file and the record store.

// Full path of the running program file.
QString moduleFilePath();
// Its folder with "/" separators; empty when the path has no folder part.
QString moduleDirPath();
