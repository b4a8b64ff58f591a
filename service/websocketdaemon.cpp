#include "websocketdaemon.h"

#include "administratorgate.h"
#include "operatecode.h"
#include "requestscheduler.h"
#include "schedulemanager.h"
#include "websocketrequest.h"
#include "websocketresponse.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaType>
#include <QMutex>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <exception>
#include <new>

namespace {
const char *const badRequestText = "bad request...";
// Answer to a detached request whose thread the system refused to start, or that does not fit
// the room left for waiting requests.
const char *const threadRefusedText = "服务繁忙，请稍后重试";
} // namespace

// The one way back from a request thread to the daemon. The daemon clears it in its destructor,
// under the same lock the threads hold while they post, so a thread never posts to a daemon that
// is being destroyed; Qt drops the replies already queued together with the daemon.
class WebSocketDaemon::ReplyChannel
{
public:
    explicit ReplyChannel(WebSocketDaemon *owner)
        : daemon(owner)
    { }

    void send(quint64 client, bool broadcast, const QString &text)
    {
        QMutexLocker lock(&mutex);
        if (daemon)
            QMetaObject::invokeMethod(
                daemon,
                [d = daemon, client, broadcast, text] { d->deliverReply(client, broadcast, text); },
                Qt::QueuedConnection);
    }

    void close()
    {
        QMutexLocker lock(&mutex);
        daemon = nullptr;
    }

private:
    QMutex mutex;
    WebSocketDaemon *daemon;
};

WebSocketDaemon::WebSocketDaemon(int port)
    : port(port)
    , scheduler(new RequestScheduler(this))
    , channel(std::make_shared<ReplyChannel>(this))
{
    qRegisterMetaType<QWebSocket *>("QWebSocket*");
    server = new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode);
    // The gate listens and lets only administrators' connections on to the handshake.
    gate = new AdministratorGate(server, this);
    const Verdict<quint16> listened = gate->listenLocal(QHostAddress::LocalHost, quint16(port));
    if (!listened.ok()) {
        qDebug().noquote() << QStringLiteral("[ERROR] websocket cannot listen on port %1: %2")
                                  .arg(QString::number(port), listened.reason());
        return;
    }
    qDebug() << "websocket listening on port" << port;

    connect(server, &QWebSocketServer::newConnection, this, &WebSocketDaemon::onNewConnection);
    connect(server, &QWebSocketServer::closed, this, &WebSocketDaemon::closed);
    // Direct: the server reads the verdict as soon as the slot returns.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
        &WebSocketDaemon::checkOrigin, Qt::DirectConnection);
    connect(this, &WebSocketDaemon::signal_broadcastItem2Client, this,
        &WebSocketDaemon::slot_broadcastItem2Client);
    connect(this, &WebSocketDaemon::signal_responseDataToClient, this,
        &WebSocketDaemon::slot_responseDataToClient);
    listening = true;
}

WebSocketDaemon::~WebSocketDaemon()
{
    flushScheduleSwitches();
    channel->close();
    for (QWebSocket *socket : qAsConst(clients))
        socket->disconnect(this);
    clients.clear();
    gate->stopListening();
    server->disconnect(this);
    server->close();
    delete server;
}

int WebSocketDaemon::runningRequestCount() const
{
    return scheduler->runningCount();
}

int WebSocketDaemon::pendingRequestCount() const
{
    return scheduler->waitingCount();
}

// Browsers send an Origin with every WebSocket handshake and let any web page open one to
// 127.0.0.1; our own client sends none. Refusing every Origin keeps web pages away from the
// passwords and settings this API hands out.
void WebSocketDaemon::checkOrigin(QWebSocketCorsAuthenticator *authenticator)
{
    const bool allowed = authenticator->origin().isEmpty();
    if (!allowed)
        qWarning() << "websocket handshake refused, origin" << authenticator->origin();
    authenticator->setAllowed(allowed);
}

void WebSocketDaemon::onNewConnection()
{
    QWebSocket *socket = server->nextPendingConnection();
    if (!socket)
        return;
    // Served only when the gate admitted this very connection and it is still there.
    if (!gate->takeAdmission(socket).ok()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketDaemon::processTextMessage);
    connect(
        socket, &QWebSocket::binaryMessageReceived, this, &WebSocketDaemon::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketDaemon::socketDisconnected);
    clients.append(socket);
    const quint64 number = ++lastClientNumber;
    clientNumbers.insert(socket, number);
    clientsByNumber.insert(number, socket);
}

void WebSocketDaemon::processTextMessage(QString message)
{
    QWebSocket *socket = qobject_cast<QWebSocket *>(sender());
    // Release the signal's copy as well as ours once the request is parsed.
    const QString text = std::move(message);
    try {
        handleTextRequest(socket, text);
    } catch (const std::bad_alloc &) {
        // One request too large for the memory left fails; the service goes on.
        qWarning() << "request dropped: out of memory";
    }
}

void WebSocketDaemon::processBinaryMessage(QByteArray message)
{
    if (QWebSocket *socket = qobject_cast<QWebSocket *>(sender()))
        socket->sendBinaryMessage(message);
}

void WebSocketDaemon::socketDisconnected()
{
    QWebSocket *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    clients.removeAll(socket);
    // Its requests still run; their replies go to nobody.
    clientsByNumber.remove(clientNumbers.take(socket));
    socket->deleteLater();
}

bool WebSocketDaemon::handleTextRequest(QWebSocket *socket, const QString &message)
{
    const WebSocketRequest request(message);
    if (!request.isValid()) {
        qDebug() << "【ERROR】==checkWebRequest== is invalid!";
        return false;
    }
    if (operateRunsDetached(request.code()))
        return queueDetachedRequest(socket, request, qint64(message.size()) * 2);
    return processRequest(socket, request);
}

bool WebSocketDaemon::processRequest(QWebSocket *socket, const WebSocketRequest &request)
{
    const OperateCode code = OperateCode(request.code());
    if (code == OperateCode::ScheduleStart || code == OperateCode::ScheduleStop)
        return queueScheduleSwitch(socket, request);
    flushScheduleSwitches();
    bool broadcast = false;
    bool produced = false;
    const QString reply = request.code() == qint32(OperateCode::ScheduleList)
        ? scheduleListReply(request, broadcast, produced)
        : buildReply(request, broadcast, produced);
    emit signal_responseDataToClient(socket, broadcast, reply);
    return produced;
}

QString WebSocketDaemon::scheduleListReply(
    const WebSocketRequest &request, bool &broadcast, bool &produced)
{
    // The revision is read before the table: a change while the reply is built makes the next
    // request build it again.
    const quint64 revision = ScheduleManager::instance()->scheduleRevision();
    if (!scheduleListCached || revision != cachedScheduleRevision) {
        cachedScheduleList = buildReply(request, broadcast, produced);
        cachedScheduleRevision = revision;
        scheduleListCached = produced;
        return cachedScheduleList;
    }
    broadcast = false;
    produced = true;
    return cachedScheduleList;
}

QString WebSocketDaemon::buildReply(
    const WebSocketRequest &request, bool &broadcast, bool &produced)
{
    WebSocketResponse response(request.code(), QString::fromLatin1(badRequestText));
    QJsonObject payload;
    broadcast = false;
    produced = dispatchRequest(request, payload, broadcast);
    if (produced)
        response.setPayload(payload);
    else
        broadcast = false;
    return response.toString();
}

bool WebSocketDaemon::queueDetachedRequest(
    QWebSocket *socket, const WebSocketRequest &request, qint64 requestBytes)
{
    const quint64 client = clientNumbers.value(socket);
    const qint32 code = request.code();
    std::shared_ptr<ReplyChannel> replies = channel;
    auto work = [replies, client, request] {
        try {
            bool broadcast = false;
            bool produced = false;
            const QString reply = buildReply(request, broadcast, produced);
            replies->send(client, broadcast, reply);
        } catch (const std::exception &error) {
            // An exception leaving a thread would end the process; this request just fails.
            qWarning() << "request thread failed:" << error.what();
        }
    };
    auto refusal = [this, client, code] { refuseRequest(client, code); };
    if (scheduler->submit(
            client, RequestScheduler::laneOf(code), requestBytes, std::move(work), refusal))
        return true;
    refuseRequest(client, code);
    return false;
}

void WebSocketDaemon::refuseRequest(quint64 client, qint32 code)
{
    WebSocketResponse response(code, QString::fromLatin1(badRequestText));
    response.setPayload(makeFailurePayload(QString::fromUtf8(threadRefusedText)));
    deliverReply(client, false, response.toString());
}

void WebSocketDaemon::deliverReply(quint64 client, bool broadcast, const QString &text)
{
    if (broadcast) {
        sendToAll(text);
        return;
    }
    if (QWebSocket *socket = clientsByNumber.value(client, nullptr))
        socket->sendTextMessage(text);
}

void WebSocketDaemon::slot_responseDataToClient(QWebSocket *p, bool broadcast, QString respBuffer)
{
    if (broadcast) {
        sendToAll(respBuffer);
        return;
    }
    if (clients.contains(p))
        p->sendTextMessage(respBuffer);
}

void WebSocketDaemon::slot_broadcastItem2Client(QString uniqueId)
{
    QJsonObject payload;
    if (!replySchedule(uniqueId, payload) || payload.isEmpty())
        return;
    WebSocketResponse response(
        static_cast<qint32>(OperateCode::ScheduleUpdate), QString::fromLatin1(badRequestText));
    response.setPayload(payload);
    sendToAll(response.toString());
}

void WebSocketDaemon::sendToAll(const QString &text)
{
    // A copy: sending may process a disconnect that changes the list.
    const QList<QWebSocket *> targets = clients;
    for (QWebSocket *socket : targets) {
        if (socket->isValid() && socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(text);
    }
}
