#pragma once

#include <QString>

// Control characters in texts that reach a log, a command or a connection string: CR, LF,
// NUL, the other C0 and C1 controls, DEL and the Unicode line and paragraph separators. Any
// thread.

// True when the text holds one: in a settings text or a name it could end a value, a command
// or a log line early wherever it is written.
bool hasControlCharacters(const QString &text);

// The text with each of them written out ("\n", "\r", "\t", else "\x1b" or "\u2028"), so that a
// name from the server or a client stays on the log line it is part of. Backslashes stay as
// they are.
QString escapeControlCharacters(const QString &text);
