#pragma once

#include <sys/types.h>

// A private Xvfb server for one test program, started before the QApplication and pointed to
// by DISPLAY; stopped when the object goes. Nothing is shared with other tests.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    bool isRunning() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};
