#pragma once

#include "framecode.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

// A WebSocket server in the test standing in for the service, for frames the real service
// never sends (duplicates, error envelopes for changes, odd payloads). Keeps the request
// texts of the last client and sends whatever the test asks. GUI thread.
class FrameServer : public QObject
{
public:
    FrameServer();
    // On a free loopback port from 3000 to 50000.
    bool listen();
    int port() const { return int(server.serverPort()); }
    bool waitForClient(int timeoutMs = 20000);
    // The op-codes of the requests received so far.
    QList<OperateCode> requestCodes() const;
    void send(const QString &text);
    void send(OperateCode code, const QJsonValue &data, int status = 0);
    void dropClient();

    QWebSocketServer server;
    QPointer<QWebSocket> client;
    QStringList requests;
    int connections = 0;
};
