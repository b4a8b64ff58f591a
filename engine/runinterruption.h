#pragma once

#include <QString>

// What a record left at an in-between stage becomes when its run can no longer go on: the
// failed stage of the step it had reached, and a message that names the cause.
struct InterruptedStage
{
    int stage = 0;
    QString message;
};

// False for the final stages (and codes outside the table): such a row is left as it is.
// `cause` is the first part of the message, e.g. "服务中断".
bool interruptedStage(int stage, bool compress, const QString &cause, InterruptedStage &out);

// The two causes: found at start after the process ended without closing its runs, and a stop
// of the service while the run was going.
QString interruptedCause();
QString stoppedCause();

// True for a message that interruptedStage wrote with either cause: the row was closed then,
// even at a stage that is otherwise in between (60, where an interrupted compression ends).
bool isInterruptionMessage(const QString &message);
