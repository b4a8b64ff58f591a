#pragma once

#include <QString>
#include <QStringList>

class AgentFixture;

// Runs the program refuseddesk as nobody through setpriv, on this test's display, against
// agent (which refuses nobody): the dialogs' saves as a refused user. functions are the
// program's test functions to run. Its screenshots join this test's in build/screenshots.
// True when every function passed; output gets what the program said. GUI thread; needs
// root (canRunAsOtherUsers).
bool runRefusedDesk(AgentFixture &agent, const QStringList &functions, QString *output);
