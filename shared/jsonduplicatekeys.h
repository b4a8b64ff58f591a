#pragma once

#include <QByteArray>

// True when some object of the JSON text holds one key twice (compared after unescaping, so
// "a" and "\u0061" are the same key). Qt 5.15's parser leaks the earlier value of a repeated key
// when that value is an array or an object, so request texts are checked before it sees them.
// Text that is not JSON reads as false: the parser refuses it anyway. Any thread.
bool jsonHasDuplicateKeys(const QByteArray &utf8);
