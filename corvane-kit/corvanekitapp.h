#pragma once

#include <QStringList>

// The program's start: asks for administrator rights once where the user lacks them, then
// shows the dialog for the life of the program; --auto=true starts the automatic sequence
// at once. Main thread only.
class CCorvaneKitApp
{
public:
    static int initInstance(int argc, char **argv);

    static bool autoRequested(const QStringList &arguments);
};
