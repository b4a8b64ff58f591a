/*
 * Drives one QWebSocket from the test thread by polling, not by callbacks. The constructor's
 * connections append every text and binary frame to texts and binaries, and set refused on any
 * socket error. open and waitForTexts spin the event loop in short QTest::qWait steps until a
 * state, a frame count or the time-out is reached. takeNext reads texts in arrival order through
 * the taken cursor, and request pairs it with send.
 */
#include "daemonclient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrl>
#include <QtTest>

DaemonClient::DaemonClient(const QString &origin)
    : socket(origin)
{
    connect(&socket, &QWebSocket::textMessageReceived, this,
        [this](const QString &text) { texts.append(text); });
    connect(&socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray &bytes) { binaries.append(bytes); });
    // Any socket error, a refused handshake included, sets refused, which ends open's wait before
    // the time-out.
    connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError) { refused = true; });
}

bool DaemonClient::open(quint16 port, int timeoutMs)
{
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::ConnectedState && !refused
        && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return socket.state() == QAbstractSocket::ConnectedState;
}

void DaemonClient::close()
{
    socket.close();
}

void DaemonClient::send(int code, const QJsonValue &params)
{
    send(requestText(code, params));
}

bool DaemonClient::waitForTexts(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (texts.size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(2);
    return texts.size() >= count;
}

QJsonObject DaemonClient::request(int code, const QJsonValue &params, int timeoutMs)
{
    send(code, params);
    return takeNext(timeoutMs);
}

QJsonObject DaemonClient::takeNext(int timeoutMs)
{
    // Waiting for taken + 1 frames in all hands frames out in arrival order; on a time-out taken
    // stays put and an empty object comes back.
    if (!waitForTexts(taken + 1, timeoutMs))
        return {};
    return parseObject(texts.at(taken++));
}

QString requestText(int code, const QJsonValue &params)
{
    const QJsonObject object { { QStringLiteral("o"), code }, { QStringLiteral("r"), params } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject parseObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}
