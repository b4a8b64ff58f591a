#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>

// A local-API client for the daemon tests and the benchmark: one real QWebSocket that keeps
// every frame it receives. Use from the thread that made it.
class DaemonClient : public QObject
{
public:
    // origin empty: the handshake carries no Origin header, as with the desktop client.
    explicit DaemonClient(const QString &origin = QString());

    // Opens ws://127.0.0.1:port/ws and waits for the handshake; false when refused or late.
    bool open(quint16 port, int timeoutMs = 5000);
    void close();

    void send(const QString &text) { socket.sendTextMessage(text); }
    void send(int code, const QJsonValue &params);
    // Waits until at least count text frames arrived in all.
    bool waitForTexts(int count, int timeoutMs = 10000);
    // Sends and returns the next text frame parsed (an empty object after the time-out).
    QJsonObject request(int code, const QJsonValue &params, int timeoutMs = 10000);
    // The next frame not yet taken, parsed; waits for it.
    QJsonObject takeNext(int timeoutMs = 10000);

    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;
    int taken = 0;
    bool refused = false;
};

QString requestText(int code, const QJsonValue &params);
QJsonObject parseObject(const QString &text);
