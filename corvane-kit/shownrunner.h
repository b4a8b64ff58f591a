#pragma once

#include "serviceprogram.h"

#include <QObject>
#include <QPointer>

class QWidget;

// Runs the service program where the user sees what it prints: in a terminal that stays open
// until Enter (the program's "-show" wait) when x-terminal-emulator is on the PATH; without
// one, or when it cannot be started, hidden, with its output in a box once it ends. Lives on the user-interface thread,
// owned by the dialog; never waits for the program.
class ShownRunner : public QObject
{
    Q_OBJECT

public:
    ShownRunner(const ServiceProgram &program, QWidget *boxParent);

    void run(const QStringList &switches);

    // The terminal emulator found on the PATH, empty when there is none.
    static QString terminalEmulator();

private:
    void runWithoutTerminal(const QStringList &switches);

    ServiceProgram m_program;
    QPointer<QWidget> m_boxParent;
};
