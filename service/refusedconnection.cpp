#include "refusedconnection.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

const char *const acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr quint16 policyViolated = 1008;
// A close frame's payload: the code and at most 123 bytes of reason.
constexpr int closeReasonBytes = 123;

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QByteArray closeFrame(const QString &reason)
{
    QByteArray text = reason.toUtf8();
    if (text.size() > closeReasonBytes) {
        // A client reads the reason as UTF-8: the cut goes before the character the limit
        // falls in, never between its bytes.
        int end = closeReasonBytes;
        while (end > 0 && (quint8(text.at(end)) & 0xC0) == 0x80)
            --end;
        text.truncate(end);
    }
    QByteArray frame;
    frame.append(char(0x88)); // FIN, close
    frame.append(char(2 + text.size())); // a server's frames are not masked
    frame.append(char(policyViolated >> 8));
    frame.append(char(policyViolated & 0xFF));
    return frame + text;
}

} // namespace

RefusedConnection::RefusedConnection(QTcpSocket *socket, const QString &reason, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , reason(reason)
    , deadline(new QTimer(this))
{
    socket->setParent(this);
    socket->setReadBufferSize(readLimitBytes);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] {
        if (upgraded && !closing)
            sendClose();
        else
            finish();
    });
    connect(socket, &QTcpSocket::readyRead, this, &RefusedConnection::readInput);
    connect(socket, &QTcpSocket::disconnected, this, &RefusedConnection::finish);
    connect(socket, &QAbstractSocket::errorOccurred, this, &RefusedConnection::finish);
    deadline->start(waitMs);
    // What arrived before we were made has no readyRead of its own.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &RefusedConnection::readInput, Qt::QueuedConnection);
}

void RefusedConnection::readInput()
{
    if (closing || finished)
        return;
    if (upgraded) {
        // The first frame has begun; it is not read.
        sendClose();
        return;
    }
    head += socket->read(readLimitBytes - head.size());
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= readLimitBytes)
            finish();
        return;
    }
    const QByteArray key = headerValue(head.left(end), "sec-websocket-key");
    if (!head.startsWith("GET ") || key.isEmpty()) {
        finish();
        return;
    }
    const QByteArray accept
        = QCryptographicHash::hash(key + acceptGuid, QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n");
    upgraded = true;
    const bool frameBegun = head.size() > end + 4 || socket->bytesAvailable() > 0;
    head.clear();
    if (frameBegun)
        sendClose();
    else
        deadline->start(waitMs);
}

void RefusedConnection::sendClose()
{
    if (closing || finished)
        return;
    closing = true;
    socket->write(closeFrame(reason));
    socket->flush();
    // Our end of the stream follows the close frame; cutting at once would throw away what we
    // wrote, since the kernel resets a connection closed with unread input.
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    deadline->start(closeLingerMs);
}

void RefusedConnection::finish()
{
    if (finished)
        return;
    finished = true;
    deadline->stop();
    socket->disconnect(this);
    socket->abort();
    deleteLater();
}
