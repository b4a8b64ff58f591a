#pragma once

#include "framecode.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

#include <memory>

// A WebSocket proxy on loopback between a client and the local API: every text frame the
// client sends is recorded and passed on; the service's frames go back unchanged. One
// upstream connection per client connection; when either side closes, so does the other.
// GUI thread.
class RecordingProxy : public QObject
{
public:
    explicit RecordingProxy(int servicePort);
    ~RecordingProxy() override;

    // On the given loopback port, or on any free one when port is 0.
    bool listen(quint16 port = 0);
    QString url() const;
    quint16 listenPort() const { return server.serverPort(); }
    // Client-to-service text frames, in the order they arrived, over every connection.
    QStringList requests;
    // The "o" of each recorded request.
    QList<OperateCode> requestCodes() const;
    // Service-to-client text frames passed on, in order.
    QStringList responses;
    // When set, service frames for which it returns true are held back from the client (and
    // not recorded), e.g. a broadcast the client must not hear of.
    std::function<bool(const QString &)> dropFromService;
    // When set, a service frame is passed on that many milliseconds late (0: at once), so
    // answers can be made to overtake one another.
    std::function<int(const QString &)> delayFromService;

private:
    struct Link
    {
        QWebSocket *client = nullptr;
        std::unique_ptr<QWebSocket> service;
        QStringList waiting; // frames that arrived before the service side was open
    };
    void accept();

    int port;
    QWebSocketServer server;
    std::vector<std::unique_ptr<Link>> links;
};
