#pragma once

#include <QString>

// Client: true when the whole text is a signed 32-bit integer in base 10.
bool isDecimalInteger(const QString &text);
