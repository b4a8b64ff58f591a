#pragma once

class MainWindow;

// The client side of a views test: the profile, settings storage, preferences and theme made
// as corvane-desk's main makes them, the views' factory installed, and one MainWindow that
// talks to the service on port (a port nobody listens on keeps it disconnected). Made once
// per test program, after the application object. GUI thread.
namespace ViewsFixture {

void initClient();
// A new window; the caller owns it.
MainWindow *newWindow(int port);

} // namespace ViewsFixture
