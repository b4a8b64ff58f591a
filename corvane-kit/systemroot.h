#pragma once

#include <QString>

// The root under which the service manager keeps its state: CORVANE_SYSTEM_ROOT, "/" when
// unset or empty; without a trailing "/" unless it is "/".
QString systemRoot();
// True when the system root is the machine's own "/", not a test root.
bool isRealSystemRoot();
// <root>/var/lib/corvane/scm, where installed services are recorded.
QString serviceManagerFolder();
