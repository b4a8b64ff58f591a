#pragma once

#include <QtGlobal>

// The local API's port, kept as SERVICE_PORT under "HKEY_LOCAL_MACHINE\Software\corvane-agent".
// corvane-agent writes it; both programs read it. Any thread.

bool isValidServicePort(quint32 port); // 3000 to 50000, both included

// The stored port, or 0 when it is missing, not a number or outside the valid range.
qint32 readServicePort();

// Stores the port; the outcome of the write is not reported.
void writeServicePort(qint32 port);

// A port from 3000 to 49999, drawn from the system's random generator.
qint32 randomServicePort();
