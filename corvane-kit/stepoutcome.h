#pragma once

#include <QString>
#include <QStringList>

// What one run of the service program came to, read from its exit and its output with the
// program's own failure lines (servicephrases.h). The control switches end with exit code 0
// when the manager refused them and say so in a line of their own ("The service could not be
// stopped. (Access is denied.)"), so the output counts as much as the exit code. Value type,
// any thread.
class StepOutcome
{
public:
    StepOutcome() = default;

    // switches: those the program ran with ("-show" aside); output: its standard output and
    // error as they came; crashed: it ended by a signal.
    static StepOutcome fromRun(
        const QStringList &switches, int exitCode, bool crashed, const QString &output);

    bool failed() const { return !m_line.isEmpty(); }
    // The line that says the step failed (with the manager's code after it, when it printed
    // one), else how it ended; empty when it did not fail.
    QString line() const { return m_line; }
    // A stop that failed because the service was not running, or not installed at all.
    bool nothingToStop() const { return m_nothingToStop; }
    // A start that failed because the service was running already.
    bool alreadyRunning() const { return m_alreadyRunning; }

    // How a button takes the failure of one of its steps: as its own; as its own unless there
    // was nothing to stop (a stop that clears the way); as its own unless the service ran
    // already (a start, whose aim then holds); or not at all (a pause and resume that only
    // clear the way, and fail by design where nothing is paused).
    enum class Counts
    {
        Yes,
        UnlessNothingToStop,
        UnlessAlreadyRunning,
        No
    };
    bool failedFor(Counts counts) const;

private:
    QString m_line;
    bool m_nothingToStop = false;
    bool m_alreadyRunning = false;
};
