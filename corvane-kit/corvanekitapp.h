#pragma once

#include "elevation.h"

#include <QString>
#include <QStringList>

// The program's start: asks for administrator rights once where the user lacks them, then
// shows the dialog for the life of the program; --auto=true starts the automatic sequence
// at once. Main thread only.
class CCorvaneKitApp
{
public:
    static int initInstance(int argc, char **argv);

    static bool autoRequested(const QStringList &arguments);

    // The box text that says why the tool did not get the rights; empty for Refusal::None.
    static QString refusalText(Elevation::Refusal refusal, const QString &pkexecReason);
    static void showRefusal(const QString &text);
};
