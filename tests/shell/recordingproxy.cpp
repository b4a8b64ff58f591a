/*
 * Relays WebSocket text frames between clients of a loopback server and the service on the given
 * port, recording them on the way. accept pairs each incoming client with a new upstream socket
 * held in a Link; client frames are appended to requests and sent upstream, or queued in waiting
 * until that socket connects. Service frames pass dropFromService and delayFromService before
 * being recorded in responses and sent, so responses keeps delivery order. Closing either side
 * closes the other.
 */
#include "recordingproxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

RecordingProxy::RecordingProxy(int servicePort)
    : port(servicePort)
    , server(QStringLiteral("recording proxy"), QWebSocketServer::NonSecureMode)
{
    connect(&server, &QWebSocketServer::newConnection, this, &RecordingProxy::accept);
}

RecordingProxy::~RecordingProxy()
{
    // Connections whose receiver is the proxy are cut first, so no lambda touching requests or a
    // link runs while the members are destroyed.
    for (auto &link : links) {
        link->service->disconnect(this);
        if (link->client)
            link->client->disconnect(this);
    }
    server.close();
}

bool RecordingProxy::listen(quint16 port)
{
    return server.listen(QHostAddress::LocalHost, port);
}

QString RecordingProxy::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.serverPort());
}

QList<OperateCode> RecordingProxy::requestCodes() const
{
    QList<OperateCode> codes;
    for (const QString &text : requests)
        codes << frameCode(text);
    return codes;
}

void RecordingProxy::accept()
{
    while (QWebSocket *client = server.nextPendingConnection()) {
        auto link = std::make_unique<Link>();
        Link *l = link.get();
        l->client = client;
        client->setParent(this);
        l->service = std::make_unique<QWebSocket>();
        connect(client, &QWebSocket::textMessageReceived, this, [this, l](const QString &text) {
            requests.append(text);
            if (l->service->state() == QAbstractSocket::ConnectedState)
                l->service->sendTextMessage(text);
            else
                l->waiting.append(text);
        });
        connect(l->service.get(), &QWebSocket::connected, this, [l] {
            // Queued frames go out in the order they arrived.
            for (const QString &text : l->waiting)
                l->service->sendTextMessage(text);
            l->waiting.clear();
        });
        connect(l->service.get(), &QWebSocket::textMessageReceived, client, [this, client](const QString &text) {
            if (dropFromService && dropFromService(text))
                return;
            const int delayMs = delayFromService ? delayFromService(text) : 0;
            if (delayMs > 0) {
                // The timer has the client as context, so a delayed frame is discarded if the
                // client is deleted first; it is recorded only when sent.
                QTimer::singleShot(delayMs, client, [this, client, text] {
                    responses.append(text);
                    client->sendTextMessage(text);
                });
                return;
            }
            responses.append(text);
            client->sendTextMessage(text);
        });
        connect(l->service.get(), &QWebSocket::disconnected, client, [client] { client->close(); });
        connect(client, &QWebSocket::disconnected, this, [l] { l->service->close(); });
        l->service->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        // Links are never removed, so the raw pointer l captured above stays valid for the proxy's
        // lifetime.
        links.push_back(std::move(link));
    }
}
