#pragma once

#include <QString>

// A schedule's identity from its name: |crc32| of the trimmed name in decimal followed by its
// MD5. Names that differ only in surrounding white space share an id.
QString makeUniqueId(const QString &name);
