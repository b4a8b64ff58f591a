#pragma once

#include <QString>

#include <functional>

class QMessageBox;

class MainWindow;

// The client side of a views test: the profile, settings storage, preferences and theme made
// as corvane-desk's main makes them, the views' factory installed, and one MainWindow that
// talks to the service on port (a port nobody listens on keeps it disconnected). Made once
// per test program, after the application object. GUI thread.
namespace ViewsFixture {

void initClient();
// A new window; the caller owns it.
MainWindow *newWindow(int port);
// Clicks the button of the next message box that opens, as soon as it shows; *text gets
// the box's text and seen, when given, runs on the box first (a screenshot).
void answerNextMessageBox(int button, QString *text,
    const std::function<void(QMessageBox *)> &seen = nullptr);

} // namespace ViewsFixture
