#pragma once

#include "serviceprogram.h"
#include "stepoutcome.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Runs the service program where the user sees what it prints: in a terminal that stays open
// until Enter (the program's "-show" wait) when x-terminal-emulator is on the PATH; without
// one, or when it cannot be started, hidden, with its output in a box once it ends. A terminal
// may start and still never run the program (some fail in pkexec's bare environment), so the
// program goes through a small shell wrapper that leaves a mark when it begins, copies what the
// program prints and keeps its exit code; a terminal that ends, or stays, without the mark is
// reported as a step that did not run. Lives on the user-interface thread, owned by the dialog;
// never blocks on the program.
class ShownRunner : public QObject
{
    Q_OBJECT

public:
    ShownRunner(const ServiceProgram &program, QWidget *boxParent);

    // How one shown step went: the command as run; notRun, why the program never began or why
    // its end is unknown (empty when it ran to its end); else outcome, what it came to.
    struct Report
    {
        QString command;
        QString notRun;
        StepOutcome outcome;
    };
    // reported runs once, on this thread, when the step is over.
    using Reported = std::function<void(const Report &report)>;
    void run(const QStringList &switches, const Reported &reported);

    // The terminal emulator found on the PATH, empty when there is none.
    static QString terminalEmulator();
    // The object name of the box that shows a step's output where there is no terminal.
    static QString outputBoxName() { return QStringLiteral("serviceOutputBox"); }

private:
    void runWithoutTerminal(const QStringList &switches, const Reported &reported);
    void runInTerminal(const QString &terminal, const QStringList &switches, const Reported &reported);

    ServiceProgram m_program;
    QPointer<QWidget> m_boxParent;
};
