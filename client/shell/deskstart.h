#pragma once

#include <QProcessEnvironment>

class ClientViewFactory;

// Before the application object: the desk's windows draw with the raster engine only, so
// the X11 plugin is told not to load the OpenGL stack (with Mesa's software renderer that is
// LLVM, most of the time until the first window shows). A choice already in the environment
// is kept.
void skipOpenGlIntegration();
// The environment for programs the desk starts: the one the desk was given.
QProcessEnvironment environmentForChildren();

// How corvane-desk starts: the shared meta types, then its singletons in the order each needs
// the one before (profile, settings storage, preferences, theme), then the views' factory,
// which stays the caller's and must outlive every window. The program's main, its benchmarks
// and its tests start the desk through this, so they all run the same start.
// Once per process, on the GUI thread, before the first window; later calls do nothing.
void startDesk(ClientViewFactory &views);
