/*
 * Measures one request to a service on the loopback interface, using a blocking socket and a
 * WebSocket client written by hand. Connection owns the socket descriptor and a receive buffer.
 * Bytes received beyond what a caller takes stay in that buffer, so the HTTP head, frame headers
 * and payloads are cut in order from one stream. A RawWebSocket must be opened before ask or
 * readMessage, and every failing step reports through its outcome argument. rawScheduleListSeconds
 * times a fresh socket from connect to the schedule-list reply, skipping other messages that
 * arrive first.
 */
#include "rawprobe.h"

#include "jsonkeys.h"
#include "operatecode.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Owns one descriptor, closed in the destructor, and keeps the received bytes not yet taken, so
// reads of different sizes are served from one stream.
class Connection
{
public:
    explicit Connection(int timeoutMs)
        : descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Splits milliseconds into seconds and microseconds: 2500 gives {2, 500000}. A blocking
        // recv or send that waits longer than this fails with EAGAIN.
        timeval limit { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
        // The send time-out also bounds connect().
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Turns off Nagle's algorithm so a small frame goes out at once instead of waiting for
        // more data, which would add delay to the timing.
        const int noDelay = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    ~Connection() { ::close(descriptor); }

    // False with outcome set when the step failed.
    bool connectTo(quint16 port, RawProbeOutcome &outcome)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return true;
        // A connect cut short by the send time-out fails with EINPROGRESS or EAGAIN; every other
        // error, such as nothing listening on the port, counts as refused.
        outcome = errno == EINPROGRESS || errno == EAGAIN ? RawProbeOutcome::TimedOut
                                                          : RawProbeOutcome::Refused;
        return false;
    }

    bool write(const QByteArray &bytes, RawProbeOutcome &outcome)
    {
        // Loops because send may accept only part of the buffer. MSG_NOSIGNAL makes a write to a
        // closed peer fail with an error instead of raising SIGPIPE.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t wrote
                = ::send(descriptor, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (wrote <= 0)
                return fail(wrote, outcome);
            done += wrote;
        }
        return true;
    }

    // Reads until buffered holds at least count bytes.
    bool fill(int count, RawProbeOutcome &outcome)
    {
        char chunk[65536];
        // fill(0) returns at once. Bytes beyond count stay buffered for the next take.
        while (buffered.size() < count) {
            const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (got <= 0)
                return fail(got, outcome);
            buffered.append(chunk, int(got));
        }
        return true;
    }

    bool readHead(QByteArray &head, RawProbeOutcome &outcome)
    {
        char chunk[4096];
        // The head ends at the first blank line. Bytes after it, such as a frame sent right after
        // the 101 response, stay in buffered for readMessage.
        while (buffered.indexOf("\r\n\r\n") < 0) {
            const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (got <= 0)
                return fail(got, outcome);
            buffered.append(chunk, int(got));
        }
        // end counts the four terminator bytes, so head ends with the blank line.
        const int end = buffered.indexOf("\r\n\r\n") + 4;
        head = buffered.left(end);
        buffered.remove(0, end);
        return true;
    }

    // Callers fill first; take returns fewer than count bytes only when fewer are buffered.
    QByteArray take(int count)
    {
        const QByteArray out = buffered.left(count);
        buffered.remove(0, count);
        return out;
    }

private:
    // A negative result with EAGAIN or EWOULDBLOCK is the socket time-out. Zero (the peer closed)
    // or any other error counts as refused.
    static bool fail(ssize_t result, RawProbeOutcome &outcome)
    {
        outcome = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)
            ? RawProbeOutcome::TimedOut
            : RawProbeOutcome::Refused;
        return false;
    }

    int descriptor;
    QByteArray buffered;
};

// Builds one final, masked text frame. 0x81 sets the final bit and opcode 1, and 0x80 in the
// length byte marks the payload as masked, which client frames need. A 20-byte payload gets length
// byte 0x94; a 300-byte one gets 0xFE, then 0x01 0x2C as a 16-bit big-endian length.
QByteArray maskedTextFrame(const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    }
    // Each frame gets a fresh random 32-bit key, written high byte first; payload byte i is XORed
    // with key[i % 4].
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = { char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask) };
    frame.append(key, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ key[i % 4]));
    return frame;
}

} // namespace

struct RawWebSocket::Private
{
    explicit Private(int timeoutMs)
        : connection(timeoutMs)
    { }
    Connection connection;
};

RawWebSocket::RawWebSocket(int timeoutMs)
    : d(std::make_unique<Private>(timeoutMs))
{ }

RawWebSocket::~RawWebSocket() = default;

bool RawWebSocket::open(quint16 port, RawProbeOutcome &outcome)
{
    Connection &connection = d->connection;
    if (!connection.connectTo(port, outcome))
        return false;
    // Sixteen random bytes, base64-encoded into the 24-character key the handshake asks for.
    QByteArray nonce(16, Qt::Uninitialized);
    for (char &c : nonce)
        c = char(QRandomGenerator::global()->bounded(256));
    const QByteArray key = nonce.toBase64();
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QByteArray head;
    if (!connection.write(upgrade, outcome) || !connection.readHead(head, outcome))
        return false;
    // The expected accept value is the SHA-1 of the key followed by the protocol's fixed
    // identifier, in base64. A reply without it is not an upgrade of this request.
    const QByteArray accept
        = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
            QCryptographicHash::Sha1)
              .toBase64();
    // Set before the check so that a wrong status line or accept value reports a refused
    // handshake. On success it stays Refused until a later read sets Served.
    outcome = RawProbeOutcome::Refused;
    return head.startsWith("HTTP/1.1 101") && head.contains("Sec-WebSocket-Accept: " + accept);
}

// Stops at the first step that fails. The reply is the next whole message, which may be a
// broadcast rather than the answer.
bool RawWebSocket::ask(const QByteArray &text, QByteArray &reply, RawProbeOutcome &outcome)
{
    return d->connection.write(maskedTextFrame(text), outcome) && readMessage(reply, outcome);
}

bool RawWebSocket::readMessage(QByteArray &message, RawProbeOutcome &outcome)
{
    Connection &connection = d->connection;
    // A long answer comes in fragments: a text frame, then continuations up to the final one.
    message = QByteArray();
    for (;;) {
        if (!connection.fill(2, outcome))
            return false;
        const QByteArray frameHead = connection.take(2);
        // The low seven bits of the second byte are the length itself when below 126; 126 means a
        // 16-bit length follows and 127 a 64-bit one. No masking key is read, so frames from the
        // service are taken to be unmasked.
        qint64 length = frameHead.at(1) & 0x7F;
        const int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (!connection.fill(extra, outcome))
            return false;
        if (extra > 0) {
            length = 0;
            // Big-endian: the bytes 0x01 0x2C give 300.
            for (const char byte : connection.take(extra))
                length = (length << 8) | quint8(byte);
        }
        if (!connection.fill(int(length), outcome))
            return false;
        // Any opcode other than the expected one, for example a close or ping frame, reports
        // Refused.
        outcome = RawProbeOutcome::Refused;
        const int opcode = frameHead.at(0) & 0x0F;
        // message was reset to null above, so the first frame must carry opcode 1 (text) and later
        // frames opcode 0 (continuation).
        if (opcode != (message.isNull() ? 1 : 0))
            return false;
        message.append(connection.take(int(length)));
        // The high bit of the first header byte marks the final fragment.
        if (frameHead.at(0) & 0x80)
            break;
    }
    outcome = RawProbeOutcome::Served;
    return true;
}

// Compact JSON holding the schedule-list operate code and a request field of 0.
QByteArray rawScheduleListRequest()
{
    const QJsonObject request { { keyOperate(), int(OperateCode::ScheduleList) },
        { keyRequest(), 0 } };
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

namespace {

// Opens a fresh connection, sends one schedule-list request, then reads messages until one carries
// the schedule-list operate code. Any failure returns false with outcome set.
bool served(quint16 port, int timeoutMs, RawProbeOutcome &outcome)
{
    RawWebSocket socket(timeoutMs);
    QByteArray reply;
    if (!socket.open(port, outcome) || !socket.ask(rawScheduleListRequest(), reply, outcome))
        return false;
    // Broadcasts of other clients' changes may come first.
    while (QJsonDocument::fromJson(reply).object().value(keyOperate()).toInt()
        != int(OperateCode::ScheduleList)) {
        if (!socket.readMessage(reply, outcome))
            return false;
    }
    return true;
}

} // namespace

// The time covers connect, handshake, request and the matching reply. It is returned on failure
// too, covering the time up to that failure, and outcome tells which. Nanoseconds become seconds:
// 1.5e9 gives 1.5.
double rawScheduleListSeconds(quint16 port, int timeoutMs, RawProbeOutcome &outcome)
{
    QElapsedTimer timer;
    timer.start();
    served(port, timeoutMs, outcome);
    return double(timer.nsecsElapsed()) / 1e9;
}
