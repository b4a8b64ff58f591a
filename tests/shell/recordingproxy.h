#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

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

    bool listen();
    QString url() const;
    // Client-to-service text frames, in the order they arrived, over every connection.
    QStringList requests;
    // The "o" of each recorded request.
    QList<int> requestCodes() const;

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
