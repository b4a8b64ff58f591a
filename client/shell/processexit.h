#pragma once

// Ends the process at once with code, as Windows' ExitProcess does for the client: no event
// loop, no window, no static destructors or exit handlers. Pending output is flushed first.
[[noreturn]] void exitProcessNow(int code);
