#pragma once

#include <QAbstractSocket>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWebSocket>

#include <functional>

class ScheduleItem;
struct CPageParam;
struct FtpSetting;
struct MsSqlSetting;

// corvane-desk's end of the local WebSocket API: one socket to the service's URL, reopened
// whenever it drops, one JSON text frame per request, and every text frame that arrives
// handed on through signal_textMessageReceived. No request ids, queue or time-outs; a request
// made while the socket is not connected is dropped. Made once by the main window, never
// destroyed; GUI thread only.
//
// Only the service is talked to: on every new connection the owner of the server's socket is
// read from the kernel before anything is sent, and a server of any other user is dropped (and
// reported as a disconnection) before a frame of it is handed on. Frames from the service are
// bounded (maxIncomingMessageBytes).
//
// A user whom the service refuses (it closes with code 1008) stays refused until an
// administrator adds the user to the service's group; the service reads the groups at each
// connection, so the next one after that is served. After each refusal the pause before the
// next opening doubles from 1 s up to 30 s, one line says so, the state changes of these short
// connections are not logged, a connection made meanwhile is reported as up only once the
// service answers on it, and the requests of the user are not sent (their callers say why).
// The first answer brings back the short pause.
//
// The main window connects the notification signals (directly: on disconnection it may give a
// new URL with setUrl before the client reopens).
class WebSocketClient : public QObject
{
    Q_OBJECT

public:
    // Stores url ("ws://127.0.0.1:<port>/ws") and starts opening the socket; does not wait.
    explicit WebSocketClient(const QString &url);
    ~WebSocketClient() override;

    // The next opening uses url; an open socket is left as it is.
    void setUrl(const QString &url);
    // Asked for the URL before every opening (the service may have moved to another port while
    // it was away); an empty answer keeps the URL the client has.
    void setUrlSource(std::function<QString()> source) { m_urlSource = std::move(source); }

    // Largest frame and message taken from the service: several times the largest answer it
    // gives (a page of 500 records with long paths); a larger one closes the connection.
    static constexpr qint64 maxIncomingMessageBytes = qint64(16) << 20;
    QString url() const { return m_url; }
    QAbstractSocket::SocketState socketState() const { return m_socket.state(); }

    // Connecting: nothing, true. Connected: nothing, false. Otherwise: reopens after the pause
    // (a timer, so the GUI thread keeps running), true.
    bool reconnect();
    // The pause before the next opening: 100 ms, or after refusals 1 s doubling to 30 s.
    int reopenPauseMs() const;
    // True from a refusal of the service until the next disconnection of another kind or the
    // service's first answer: the service is up and refuses this user.
    bool isRefused() const { return m_refused; }
    // The service's reason for the last refusal (serviceRefusalReason), while isRefused().
    QString refusalReason() const { return m_refused ? m_refusalReason : QString(); }

    // One method per op-code. Each returns true when the request was handed to
    // slot_SendMessage, false when it was dropped (socket not connected, or this user refused).
    bool onPostFetchScheduleList(); // 100
    bool onPostAdd(const ScheduleItem &item); // 102
    bool onPostUpdate(const ScheduleItem &item); // 103
    bool onPostItemRemove(const QString &uniqueId); // 104
    bool onPostItemStart(const QString &uniqueId); // 105
    bool onPostItemStop(const QString &uniqueId); // 106
    bool onPostFetchMsSqlSetting(); // 107
    bool onPostFetchFtpSetting(); // 108
    bool onPostSaveFtpSetting(const FtpSetting &setting); // 109
    bool onPostSaveMsSqlSetting(const MsSqlSetting &setting); // 111
    bool onPostFetchDatabaseList(); // 112
    bool onPostFetchBackupLog(const CPageParam &page); // 113
    bool onPostFetchBackupRecordView(const CPageParam &page); // 114
    bool onPostExecute(const QString &uniqueId); // 115
    bool onPostReserved141(); // 141
    bool onPostDeleteLogs(const QVector<qlonglong> &ids); // 150
    bool onPostDeleteViews(const QVector<qlonglong> &ids); // 151

signals:
    qlonglong signal_SendMessage(QString strRequest, int iRetry);

    // Notifications for the main window.
    void signal_statusWebsocketConnect();
    void signal_statusWebsocketDisconnect();
    void signal_textMessageReceived(QString message);
    // The service closed the connection because this user may not use it; reason is its own
    // text. Emitted before signal_statusWebsocketDisconnect.
    void signal_serviceRefused(QString reason);

public slots:
    void onConnected();
    void onDisconnected();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onTextMessageReceived(QString message);
    void onBinaryMessageReceived(QByteArray message);
    // Sends one text frame, up to iRetry tries: 1 when a try sent more than zero bytes, else 0.
    qlonglong slot_SendMessage(QString strRequest, int iRetry);

private:
    bool sendThroughGate(const QString &text);
    void reopenAfterPause();
    void openSocket();
    bool serverIsTheService();
    // Counts the refusal of this connection once, seen by the closing state or the
    // disconnection, whichever comes first.
    void noteRefusal();

    QString m_url;
    QWebSocket m_socket;
    int m_lastState = QAbstractSocket::ClosingState;
    bool m_messagesWired = false;
    // The server of this connection was checked and is the service's.
    bool m_trusted = false;
    bool m_strangerReported = false;
    // Refusals since the service last answered.
    int m_refusals = 0;
    bool m_refused = false;
    bool m_refusalNoted = false;
    QString m_refusalReason;
    // The connection's own first requests are on their way: they go even while refused, to
    // find out whether the service serves this user now.
    bool m_opening = false;
    // Connected while refused: signal_statusWebsocketConnect waits for the first answer.
    bool m_connectPending = false;
    QTimer m_reopenTimer;
    std::function<QString()> m_urlSource;
};
