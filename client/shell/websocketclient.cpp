#include "websocketclient.h"

#include "cpageparam.h"
#include "ftpsetting.h"
#include "jsonkeys.h"
#include "mssqlsetting.h"
#include "operatecode.h"
#include "peercredentials.h"
#include "scheduleitem.h"
#include "serviceowner.h"
#include "websocketrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocketProtocol>

namespace {

// The pause before the socket is opened again.
constexpr int kReopenPauseMs = 100;
// A refusal lasts until an administrator adds the user to the group: asking ten times a second
// would only keep both ends busy.
constexpr int kRefusedFirstPauseMs = 1000;
constexpr int kRefusedLongestPauseMs = 30000;
constexpr int kSendTries = 2;

QJsonObject uniqueIdParams(const QString &uniqueId)
{
    return QJsonObject { { keyUniqueId(), uniqueId } };
}

QJsonObject idListParams(const QVector<qlonglong> &ids)
{
    QJsonArray list;
    for (const qlonglong id : ids)
        list.append(QJsonValue(qint64(id)));
    return QJsonObject { { keyId(), list } };
}

} // namespace

WebSocketClient::WebSocketClient(const QString &url)
    : m_url(url)
    , m_socket(QString(), QWebSocketProtocol::Version13, nullptr)
{
    connect(&m_socket, &QWebSocket::connected, this, &WebSocketClient::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &WebSocketClient::onDisconnected);
    connect(&m_socket, &QWebSocket::stateChanged, this, &WebSocketClient::onStateChanged);
    connect(this, &WebSocketClient::signal_SendMessage, this, &WebSocketClient::slot_SendMessage);
    // A frame that big is not an answer of the service; holding it would take the memory.
    m_socket.setMaxAllowedIncomingFrameSize(quint64(maxIncomingMessageBytes));
    m_socket.setMaxAllowedIncomingMessageSize(quint64(maxIncomingMessageBytes));

    // The pause is a timer, not a sleep: with the service down every attempt fails at once on
    // loopback, and a sleeping GUI thread would leave the window frozen.
    m_reopenTimer.setSingleShot(true);
    m_reopenTimer.setInterval(kReopenPauseMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, [this] {
        const QAbstractSocket::SocketState state = m_socket.state();
        // Someone opened it during the pause; a second open would abort that attempt.
        if (state == QAbstractSocket::ConnectingState || state == QAbstractSocket::ConnectedState)
            return;
        openSocket();
    });

    m_socket.open(QUrl(m_url));
}

void WebSocketClient::openSocket()
{
    if (m_urlSource) {
        const QString url = m_urlSource();
        if (!url.isEmpty())
            m_url = url;
    }
    m_trusted = false;
    m_refusalNoted = false;
    m_socket.open(QUrl(m_url));
}

// The kernel knows who owns the server's end: on loopback it is a socket of this machine.
bool WebSocketClient::serverIsTheService()
{
    const Checked<uid_t> peer = loopbackPeerUid(m_socket.localAddress(), m_socket.localPort(),
        m_socket.peerAddress(), m_socket.peerPort());
    const bool known = peer.ok();
    const uid_t owner = known ? peer.value() : uid_t(-1);
    if (known && isServiceOwner(owner))
        return true;
    // The client tries again every 100 ms: one line says what is going on.
    if (!m_strangerReported) {
        m_strangerReported = true;
        qWarning().noquote() << (known ? QStringLiteral("[WARN] %1 is served by uid %2, not by "
                                                        "the service: not used")
                                             .arg(m_url, QString::number(owner))
                                       : QStringLiteral("[WARN] the owner of the server at %1 "
                                                        "is unknown: not used")
                                             .arg(m_url));
    }
    return false;
}

WebSocketClient::~WebSocketClient()
{
    // Closing the socket below must not start another round of reconnection.
    m_reopenTimer.stop();
    m_socket.disconnect(this);
}

void WebSocketClient::setUrl(const QString &url)
{
    m_url = url;
}

bool WebSocketClient::reconnect()
{
    switch (m_socket.state()) {
    case QAbstractSocket::ConnectingState:
        return true;
    case QAbstractSocket::ConnectedState:
        return false;
    default:
        reopenAfterPause();
        return true;
    }
}

int WebSocketClient::reopenPauseMs() const
{
    if (m_refusals == 0)
        return kReopenPauseMs;
    const int doublings = qMin(m_refusals - 1, 5);
    return qMin(kRefusedFirstPauseMs << doublings, kRefusedLongestPauseMs);
}

void WebSocketClient::reopenAfterPause()
{
    // Several reasons to reopen within one pause (closing, then disconnected) give one open;
    // a refusal learnt meanwhile makes the running pause the longer one.
    const int pause = reopenPauseMs();
    if (!m_reopenTimer.isActive() || m_reopenTimer.interval() < pause)
        m_reopenTimer.start(pause);
}

void WebSocketClient::noteRefusal()
{
    if (!m_trusted || m_refusalNoted
        || m_socket.closeCode() != QWebSocketProtocol::CloseCodePolicyViolated)
        return;
    m_refusalNoted = true;
    m_refused = true;
    m_refusalReason = m_socket.closeReason();
    ++m_refusals;
    qWarning().noquote() << QStringLiteral("[WARN] the service refused this user (%1); next "
                                           "attempt in %2 s")
                                .arg(m_socket.closeReason(),
                                    QString::number(reopenPauseMs() / 1000));
}

void WebSocketClient::onConnected()
{
    if (!serverIsTheService()) {
        m_trusted = false;
        m_socket.abort();
        emit signal_statusWebsocketDisconnect();
        reconnect();
        return;
    }
    m_trusted = true;
    m_strangerReported = false;
    // QWebSocket keeps its signals across reopenings; wiring them again would hand every frame
    // on twice after the first reconnection.
    if (!m_messagesWired) {
        connect(&m_socket, &QWebSocket::textMessageReceived, this,
            &WebSocketClient::onTextMessageReceived);
        connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
            &WebSocketClient::onBinaryMessageReceived);
        m_messagesWired = true;
    }
    // A refused user's connections end at the first request; such a connection is up only
    // once the service answers on it.
    m_connectPending = m_refusals > 0;
    if (!m_connectPending)
        emit signal_statusWebsocketConnect();
    m_opening = true;
    onPostFetchScheduleList();
    onPostFetchDatabaseList();
    onPostFetchMsSqlSetting();
    onPostFetchFtpSetting();
    onPostReserved141();
    m_opening = false;
}

void WebSocketClient::onDisconnected()
{
    noteRefusal();
    // Any other end (the service stopped, a failed attempt) means the service is not there to
    // refuse.
    m_refused = m_refusalNoted;
    m_refusalNoted = false;
    m_trusted = false;
    m_connectPending = false;
    if (m_refused)
        emit signal_serviceRefused(m_socket.closeReason());
    // The window may hand over a new URL here, before the socket is opened again.
    emit signal_statusWebsocketDisconnect();
    reconnect();
}

void WebSocketClient::onStateChanged(QAbstractSocket::SocketState state)
{
    // While refused, the line of each refusal says all there is to say.
    if (m_refusals == 0)
        qDebug("WebSocketClient state changed .. %d ==>=== %d ", int(state), m_lastState);
    m_lastState = state;
    if (state == QAbstractSocket::ClosingState) {
        // The close frame carries a refusal already: its pause starts now.
        noteRefusal();
        reconnect();
    }
}

void WebSocketClient::onTextMessageReceived(QString message)
{
    if (!m_trusted)
        return;
    // Served: whatever refused this user before does not any more.
    m_refusals = 0;
    m_refused = false;
    if (m_connectPending) {
        m_connectPending = false;
        emit signal_statusWebsocketConnect();
    }
    emit signal_textMessageReceived(message);
}

void WebSocketClient::onBinaryMessageReceived(QByteArray)
{
}

qlonglong WebSocketClient::slot_SendMessage(QString strRequest, int iRetry)
{
    if (m_socket.state() == QAbstractSocket::ConnectedState && !m_trusted)
        return 0;
    for (int attempt = 0; attempt < iRetry; ++attempt) {
        if (m_socket.sendTextMessage(strRequest) > 0)
            return 1;
        const QAbstractSocket::SocketState state = m_socket.state();
        if (state != QAbstractSocket::ConnectingState && state != QAbstractSocket::ConnectedState)
            reopenAfterPause();
    }
    return 0;
}

bool WebSocketClient::sendThroughGate(const QString &text)
{
    // The service closes a refused user's connection unread: a request sent into it would be
    // lost as if it had gone out.
    if (m_refused && !m_opening)
        return false;
    switch (m_socket.state()) {
    case QAbstractSocket::ConnectingState:
        return false;
    case QAbstractSocket::ConnectedState:
        // Connected but not yet checked, or checked and found to be a stranger's.
        if (!m_trusted)
            return false;
        slot_SendMessage(text, kSendTries);
        return true;
    default:
        // Not kept for later: every new connection asks for the lists on its own.
        reconnect();
        return false;
    }
}

bool WebSocketClient::onPostFetchScheduleList()
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::ScheduleList, QJsonObject()));
}

bool WebSocketClient::onPostAdd(const ScheduleItem &item)
{
    const QString text = WebSocketRequest::text(OperateCode::ScheduleAdd, item.toJson());
    qDebug().noquote() << "Debug onPostAdd => " + text;
    return sendThroughGate(text);
}

bool WebSocketClient::onPostUpdate(const ScheduleItem &item)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::ScheduleUpdate, item.toJson()));
}

bool WebSocketClient::onPostItemRemove(const QString &uniqueId)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::ScheduleRemove, uniqueIdParams(uniqueId)));
}

bool WebSocketClient::onPostItemStart(const QString &uniqueId)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::ScheduleStart, uniqueIdParams(uniqueId)));
}

bool WebSocketClient::onPostItemStop(const QString &uniqueId)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::ScheduleStop, uniqueIdParams(uniqueId)));
}

bool WebSocketClient::onPostFetchMsSqlSetting()
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::MsSqlSettingGet, QJsonObject()));
}

bool WebSocketClient::onPostFetchFtpSetting()
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::FtpSettingGet, QJsonObject()));
}

// The two settings carry passwords: their requests are never logged.
bool WebSocketClient::onPostSaveFtpSetting(const FtpSetting &setting)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::FtpSettingSet, setting.toJson()));
}

bool WebSocketClient::onPostSaveMsSqlSetting(const MsSqlSetting &setting)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::MsSqlSettingSet, setting.toJson()));
}

bool WebSocketClient::onPostFetchDatabaseList()
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::DatabaseList, QJsonObject()));
}

bool WebSocketClient::onPostFetchBackupLog(const CPageParam &page)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::LogPage, page.toJson()));
}

bool WebSocketClient::onPostFetchBackupRecordView(const CPageParam &page)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::RecordViewPage, page.toJson()));
}

bool WebSocketClient::onPostExecute(const QString &uniqueId)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::ScheduleExecute, uniqueIdParams(uniqueId)));
}

bool WebSocketClient::onPostReserved141()
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::Reserved141, QJsonObject()));
}

bool WebSocketClient::onPostDeleteLogs(const QVector<qlonglong> &ids)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::LogDelete, idListParams(ids)));
}

bool WebSocketClient::onPostDeleteViews(const QVector<qlonglong> &ids)
{
    return sendThroughGate(WebSocketRequest::text(OperateCode::RecordViewDelete, idListParams(ids)));
}
