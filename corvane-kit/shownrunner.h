#pragma once

#include "serviceprogram.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Runs the service program where the user sees what it prints: in a terminal that stays open
// until Enter (the program's "-show" wait) when x-terminal-emulator is on the PATH; without
// one, or when it cannot be started, hidden, with its output in a box once it ends. A terminal
// may start and still never run the program (some fail in pkexec's bare environment), so the
// program goes through a small shell wrapper that leaves a mark when it begins; a terminal
// that ends, or stays, without the mark is reported as a step that did not run. Lives on the
// user-interface thread, owned by the dialog; never blocks on the program.
class ShownRunner : public QObject
{
    Q_OBJECT

public:
    ShownRunner(const ServiceProgram &program, QWidget *boxParent);

    // reported runs once, on this thread: with an empty cause when the program began, else
    // with the reason it did not.
    using Reported = std::function<void(const QString &cause)>;
    void run(const QStringList &switches, const Reported &reported);

    // The terminal emulator found on the PATH, empty when there is none.
    static QString terminalEmulator();

private:
    void runWithoutTerminal(const QStringList &switches, const Reported &reported);
    void runInTerminal(const QString &terminal, const QStringList &switches, const Reported &reported);

    ServiceProgram m_program;
    QPointer<QWidget> m_boxParent;
};
