#pragma once

#include <QString>

// The folder under which every platform stand-in keeps its state: CORVANE_SYSTEM_ROOT when set
// and not empty, else "/". Read on every call, so tests may point it at a temporary folder.
QString systemRootPath();

// relativePath (without a leading "/") under systemRootPath().
QString systemRootFilePath(const QString &relativePath);
