/*
 * Runs a loopback WebSocket server that keeps one client at a time. Each new connection replaces
 * the previous client, clears the recorded request texts and raises connections. Tests call
 * listen, then waitForClient, read requestCodes, answer with send, and end the link with
 * dropClient.
 */
#include "frameserver.h"

#include "agentfixture.h"

#include <QJsonDocument>
#include <QtTest>

FrameServer::FrameServer()
    : server(QStringLiteral("frames"), QWebSocketServer::NonSecureMode)
{
    connect(&server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = server.nextPendingConnection()) {
            // The earlier socket is deleted later, not at once, since it may still be delivering
            // signals.
            if (client)
                client->deleteLater();
            client = socket;
            // Cleared so requests and requestCodes describe only the latest client.
            requests.clear();
            ++connections;
            connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { requests.append(text); });
        }
    });
}

bool FrameServer::listen()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Up to 20 tries, since a port reported free may be taken before listen binds it.
        if (server.listen(QHostAddress::LocalHost, quint16(AgentFixture::freePort())))
            return true;
    }
    return false;
}

bool FrameServer::waitForClient(int timeoutMs)
{
    // Waits for five requests as well as the connection, not just the connection.
    return QTest::qWaitFor([this] { return client && requests.size() >= 5; }, timeoutMs);
}

QList<OperateCode> FrameServer::requestCodes() const
{
    QList<OperateCode> codes;
    for (const QString &text : requests)
        codes.append(frameCode(text));
    return codes;
}

void FrameServer::send(const QString &text)
{
    if (client)
        client->sendTextMessage(text);
}

void FrameServer::send(OperateCode code, const QJsonValue &data, int status)
{
    // Any nonzero status carries the text "failed"; status 0 carries empty text.
    const QJsonObject payload { { "status", status }, { "errMsg", status ? "failed" : "" }, { "data", data } };
    send(replyFrameText(code, payload));
}

void FrameServer::dropClient()
{
    if (client)
        client->close();
}
