#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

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

// An administrator's WebSocket connection written by hand, kept open for many requests: the
// same plain socket, upgrade and masked frames as above. One thread at a time.
class RawWebSocket
{
public:
    explicit RawWebSocket(int timeoutMs);
    ~RawWebSocket();

    // Connects to 127.0.0.1:port and upgrades (the accept key is checked); false with outcome
    // set when a step failed.
    bool open(quint16 port, RawProbeOutcome &outcome);
    // Sends text as one frame and reads one text frame back into reply; false with outcome
    // set when the service closed, refused or did not answer in time.
    bool ask(const QByteArray &text, QByteArray &reply, RawProbeOutcome &outcome);
    // Reads the next whole text message (its fragments joined); false with outcome set as ask.
    bool readMessage(QByteArray &message, RawProbeOutcome &outcome);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The schedule-list request as the desk sends it.
QByteArray rawScheduleListRequest();
