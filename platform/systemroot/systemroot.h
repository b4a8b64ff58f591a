#pragma once

#include <QString>

// The folder under which every platform stand-in keeps its state: CORVANE_SYSTEM_ROOT when set
// and not empty, else "/"; without a trailing "/" unless it is "/". Read on every call, so
// tests may point it at a temporary folder. Any thread.
QString systemRootPath();

// relativePath (without a leading "/") under systemRootPath().
QString systemRootFilePath(const QString &relativePath);

// True when the system root is the machine's own "/", not a test root.
bool isRealSystemRoot();
