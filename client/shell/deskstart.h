#pragma once

class ClientViewFactory;

// How corvane-desk starts: the shared meta types, then its singletons in the order each needs
// the one before (profile, settings storage, preferences, theme), then the views' factory,
// which stays the caller's and must outlive every window. The program's main, its benchmarks
// and its tests start the desk through this, so they all run the same start.
// Once per process, on the GUI thread, before the first window; later calls do nothing.
void startDesk(ClientViewFactory &views);
