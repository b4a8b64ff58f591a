#pragma once

#include <QStringList>

// corvane-desk's own icons, compiled in as the resource folder ":icons/" (one PNG per id,
// stored uncompressed). Registered during static initialisation and unregistered at exit;
// registerBuiltinIcons() makes sure of it when this file's object was linked in late.

// The 14 ids, "nimbrel" (the application icon) last.
QStringList builtinIconIds();
// Registers the resource once; true when it is available.
bool registerBuiltinIcons();
