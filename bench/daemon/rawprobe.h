#pragma once

#include <QtGlobal>

// One administrator's request as the attack measured it, with nothing of Qt's event loop in the
// way: a plain TCP socket to 127.0.0.1:port, the WebSocket upgrade and one masked text frame
// written by hand, blocking reads. Any thread.

enum class RawProbeOutcome
{
    Served, // the schedule list came back
    Refused, // the service closed or reset the connection, or refused the handshake
    TimedOut, // nothing within the time allowed
};

// A new connection, its handshake (the accept key is checked) and a schedule-list request
// answered, in seconds; outcome says how it ended.
double rawScheduleListSeconds(quint16 port, int timeoutMs, RawProbeOutcome &outcome);
