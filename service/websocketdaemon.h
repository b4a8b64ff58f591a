#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class AdministratorGate;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
class RequestScheduler;
class WebSocketRequest;

// The service's local API endpoint: a WebSocket server on 127.0.0.1 that turns every text
// message into a request, runs it inline or hands it to the RequestScheduler's request threads,
// and sends the reply to the sender or, after a successful change, to every client. Created and
// used on the main thread; other threads reach it only through its signals and
// pause()/isPaused().
class WebSocketDaemon : public QObject
{
    Q_OBJECT

public:
    // Listens at once; read isListening() to learn whether that worked.
    explicit WebSocketDaemon(int port);
    // Closes the server, which deletes its sockets. Replies of request threads still running
    // afterwards are dropped.
    ~WebSocketDaemon() override;

    bool isListening() const { return listening; }
    int listenPort() const { return port; }

    // Switch the broadcast of due schedules off and on; any thread.
    void pause() { paused = true; }
    void resume() { paused = false; }
    bool isPaused() const { return paused; }

    // Request threads started and not yet ended; any thread.
    int runningRequestCount() const;
    // Detached requests waiting for a free request thread; main thread.
    int pendingRequestCount() const;
    RequestScheduler *requestScheduler() const { return scheduler; }

    // Largest frame and message a client may send; every request fits well within it. A larger
    // one closes that connection (close code 1009) before it is held in memory.
    static constexpr quint64 maxIncomingMessageBytes = quint64(1) << 20;

    // Entry of the request flow, on the main thread. The text is parsed once here. False for an
    // invalid request (nothing is sent) or an inline request that produced no payload; true once
    // a detached request is on its way.
    bool handleTextRequest(QWebSocket *socket, const QString &message);
    // Runs one inline request to its reply and emits signal_responseDataToClient; true when the
    // handlers produced a payload. Main thread.
    bool processRequest(QWebSocket *socket, const WebSocketRequest &request);
    // The request handlers: true when they filled the payload; broadcast is set only by a
    // successful change.
    static bool dispatchRequest(
        const WebSocketRequest &request, QJsonObject &payload, bool &broadcast);
    // The stored schedule, or the engine's reason, as a payload.
    static bool replySchedule(const QString &uniqueId, QJsonObject &payload);
    static bool replyMsSqlSetting(QJsonObject &payload);

signals:
    // Emitted from any thread when a schedule falls due; sends it to every client as op 103.
    void signal_broadcastItem2Client(QString uniqueId);
    void signal_responseDataToClient(QWebSocket *p, bool broadcast, QString respBuffer);
    void closed();

public slots:
    void slot_broadcastItem2Client(QString uniqueId);
    void slot_responseDataToClient(QWebSocket *p, bool broadcast, QString respBuffer);

private slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();

private:
    class ReplyChannel;

    static QString buildReply(const WebSocketRequest &request, bool &broadcast, bool &produced);
    // Starts and stops (105, 106) change the table at once and are answered together once the
    // frames read so far are handled: a burst of them (a client starting a thousand schedules)
    // writes the settings file once, before the first of their answers goes. Any other inline
    // request sends them first, so that each client reads the answers in the order of its
    // requests; the destructor saves what is left. Main thread (requestdispatch.cpp).
    bool queueScheduleSwitch(QWebSocket *socket, const WebSocketRequest &request);
    void flushScheduleSwitches();
    bool queueDetachedRequest(
        QWebSocket *socket, const WebSocketRequest &request, qint64 requestBytes);
    void refuseRequest(quint64 client, qint32 code);
    void deliverReply(quint64 client, bool broadcast, const QString &text);
    QString scheduleListReply(
        const WebSocketRequest &request, bool &broadcast, bool &produced);
    void checkOrigin(QWebSocketCorsAuthenticator *authenticator);
    void sendToAll(const QString &text);

    bool listening = false;
    std::atomic<bool> paused { false };
    qint32 port = 0;
    QWebSocketServer *server = nullptr;
    AdministratorGate *gate = nullptr;
    QList<QWebSocket *> clients;
    // Detached work and its replies name a client by a number never reused, so a reply finishing
    // after its client left cannot reach a new socket at the same address. Main thread only.
    QHash<QWebSocket *, quint64> clientNumbers;
    QHash<quint64, QWebSocket *> clientsByNumber;
    quint64 lastClientNumber = 0;
    RequestScheduler *scheduler = nullptr;
    // The schedule list reply is the same text until the table changes; building it is most of
    // the cost of the most frequent request.
    QString cachedScheduleList;
    quint64 cachedScheduleRevision = 0;
    bool scheduleListCached = false;
    // Answers of starts and stops waiting for their save.
    struct PendingReply
    {
        quint64 client = 0;
        qint32 code = 0;
        bool broadcast = false;
        QString text;
    };
    QList<PendingReply> switchReplies;
    bool switchSavePending = false;
    bool switchFlushQueued = false;
    // Shared with the request threads, so that a reply finishing after the daemon is gone
    // finds no daemon instead of a dangling one.
    std::shared_ptr<ReplyChannel> channel;
};
