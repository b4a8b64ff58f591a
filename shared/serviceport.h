#pragma once

#include <QtGlobal>

// The local API's port, kept as SERVICE_PORT under "HKEY_LOCAL_MACHINE\Software\corvane-agent".
// corvane-agent writes it; both programs read it. Any thread.

bool isValidServicePort(quint32 port); // 3000 to 50000, both included

// The stored port, or 0 when it is missing, not a number or outside the valid range.
qint32 readServicePort();

// Stores the port; the outcome of the write is not reported.
void writeServicePort(qint32 port);

// A port from 3000 to 32767, drawn from the system's random generator: below the kernel's
// ephemeral ports (32768 and up), which outgoing connections take at random.
qint32 randomServicePort();

// A random port as above that could be bound on 127.0.0.1 just now; 0 when none of a few dozen
// tries could.
qint32 freeServicePort();

// Whether port could be bound on 127.0.0.1 just now.
bool isServicePortFree(qint32 port);

// A valid port the kernel picked for a listener on 127.0.0.1 just now, from its own range for
// such ports: the last resort when every port the random draw can give is taken. 0 when it
// picked none within 3000 to 50000 in a few tries.
qint32 kernelChosenServicePort();
