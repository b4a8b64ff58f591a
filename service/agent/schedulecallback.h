#pragma once

#include <QString>

class WebSocketDaemon;

// The due-schedule path of corvane-agent: the dispatcher's callback and the daemon it
// broadcasts through. Any thread.

// Entered by the dispatcher on its own threads when a registered schedule falls due. A schedule
// the engine holds gets its next due time, a detached scheduled run and, unless the daemon is
// paused or there is none, the op-103 broadcast; an unknown id is removed from the dispatcher.
// Always 1.
int scheduleCallback(int scheduleHandle, const char *uniqueId);

// The daemon of the running service, null while there is none. Clearing it waits for a
// broadcast in progress, so the daemon may be deleted once this returns.
void setActiveDaemon(WebSocketDaemon *daemon);
WebSocketDaemon *activeDaemon();
