#include "websocketdaemon.h"

#include "operatecode.h"
#include "schedulemanager.h"
#include "websocketrequest.h"
#include "websocketresponse.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaType>
#include <QMutex>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <exception>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace {
const char *const badRequestText = "bad request...";
// Answer to a detached request whose thread the system refused to start.
const char *const threadRefusedText = "服务繁忙，请稍后重试";
} // namespace

// The one way back from a request thread to the daemon. The daemon clears it in its destructor,
// under the same lock the threads hold while they emit, so a thread never emits on a daemon that
// is being destroyed; Qt drops the replies already queued together with the daemon.
class WebSocketDaemon::ReplyChannel
{
public:
    explicit ReplyChannel(WebSocketDaemon *owner)
        : daemon(owner)
    { }

    void send(QWebSocket *socket, bool broadcast, const QString &text)
    {
        QMutexLocker lock(&mutex);
        if (daemon)
            emit daemon->signal_responseDataToClient(socket, broadcast, text);
    }

    // The thread is done; the daemon may start a waiting request.
    void ended()
    {
        --running;
        QMutexLocker lock(&mutex);
        if (daemon)
            QMetaObject::invokeMethod(daemon, "slot_requestThreadEnded", Qt::QueuedConnection);
    }

    void close()
    {
        QMutexLocker lock(&mutex);
        daemon = nullptr;
    }

    std::atomic<int> running { 0 };
    // Request threads started since memory was last handed back; main thread only.
    int startedSinceTrim = 0;

private:
    QMutex mutex;
    WebSocketDaemon *daemon;
};

WebSocketDaemon::WebSocketDaemon(int port)
    : port(port)
    , channel(std::make_shared<ReplyChannel>(this))
{
    qRegisterMetaType<QWebSocket *>("QWebSocket*");
    server = new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode);
    if (!server->listen(QHostAddress::LocalHost, quint16(port))) {
        qDebug().noquote() << QStringLiteral("[ERROR] websocket cannot listen on port %1: %2")
                                  .arg(QString::number(port), server->errorString());
        return;
    }
    qDebug() << "websocket listening on port" << port;
    // Replies of several segments would otherwise wait for the client's delayed ACK (about 40 ms
    // each); accepted sockets take the option from the listening one.
    const int noDelay = 1;
    ::setsockopt(
        int(server->nativeDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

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
    channel->close();
    for (QWebSocket *socket : qAsConst(clients))
        socket->disconnect(this);
    clients.clear();
    server->disconnect(this);
    server->close();
    delete server;
}

int WebSocketDaemon::runningRequestCount() const
{
    return channel->running.load();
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
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketDaemon::processTextMessage);
    connect(
        socket, &QWebSocket::binaryMessageReceived, this, &WebSocketDaemon::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketDaemon::socketDisconnected);
    clients.append(socket);
}

void WebSocketDaemon::processTextMessage(QString message)
{
    handleTextRequest(qobject_cast<QWebSocket *>(sender()), message);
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
    // Its waiting requests would only be answered to nobody.
    pendingTotal -= pending.take(socket).size();
    pendingTurns.removeAll(socket);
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
        return queueDetachedRequest(socket, message);
    return processRequest(socket, message);
}

bool WebSocketDaemon::processRequest(QWebSocket *socket, const QString &message)
{
    bool broadcast = false;
    bool produced = false;
    const QString reply = WebSocketRequest(message).code() == qint32(OperateCode::ScheduleList)
        ? scheduleListReply(message, broadcast, produced)
        : buildReply(message, broadcast, produced);
    emit signal_responseDataToClient(socket, broadcast, reply);
    return produced;
}

QString WebSocketDaemon::scheduleListReply(const QString &message, bool &broadcast, bool &produced)
{
    // The revision is read before the table: a change while the reply is built makes the next
    // request build it again.
    const quint64 revision = ScheduleManager::instance()->scheduleRevision();
    if (!scheduleListCached || revision != cachedScheduleRevision) {
        cachedScheduleList = buildReply(message, broadcast, produced);
        cachedScheduleRevision = revision;
        scheduleListCached = produced;
        return cachedScheduleList;
    }
    broadcast = false;
    produced = true;
    return cachedScheduleList;
}

QString WebSocketDaemon::buildReply(const QString &message, bool &broadcast, bool &produced)
{
    const WebSocketRequest request(message);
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

bool WebSocketDaemon::queueDetachedRequest(QWebSocket *socket, const QString &message)
{
    if (pendingTotal >= maxPendingRequests) {
        qWarning() << "request refused:" << pendingTotal << "requests are waiting";
        refuseRequest(socket, message);
        return false;
    }
    QQueue<QString> &queue = pending[socket];
    if (queue.isEmpty())
        pendingTurns.append(socket);
    queue.enqueue(message);
    ++pendingTotal;
    startPendingRequests();
    return true;
}

void WebSocketDaemon::startPendingRequests()
{
    while (channel->running.load() < maxRequestThreads && !pendingTurns.isEmpty()) {
        QWebSocket *socket = pendingTurns.takeFirst();
        QQueue<QString> &queue = pending[socket];
        const QString message = queue.dequeue();
        --pendingTotal;
        if (queue.isEmpty())
            pending.remove(socket);
        else
            pendingTurns.append(socket);
        startRequestThread(socket, message);
    }
}

void WebSocketDaemon::slot_requestThreadEnded()
{
    startPendingRequests();
    releaseMemoryAfterBurst();
}

bool WebSocketDaemon::startRequestThread(QWebSocket *socket, const QString &message)
{
    // The thread gets the socket only as a value to hand back; the main thread looks it up in
    // clients before writing, so a socket gone meanwhile is never touched.
    std::shared_ptr<ReplyChannel> replies = channel;
    ++replies->running;
    try {
        std::thread([replies, socket, message] {
            bool broadcast = false;
            bool produced = false;
            try {
                const QString reply = buildReply(message, broadcast, produced);
                replies->send(socket, broadcast, reply);
            } catch (const std::exception &error) {
                // An exception leaving a thread would end the process; this request just fails.
                qWarning() << "request thread failed:" << error.what();
            }
            replies->ended();
        }).detach();
        ++replies->startedSinceTrim;
        return true;
    } catch (const std::exception &error) {
        // Out of threads or memory: this request fails, the service goes on.
        --replies->running;
        qWarning() << "request thread could not be started:" << error.what();
    }
    refuseRequest(socket, message);
    return false;
}

void WebSocketDaemon::refuseRequest(QWebSocket *socket, const QString &message)
{
    WebSocketResponse response(
        WebSocketRequest(message).code(), QString::fromLatin1(badRequestText));
    response.setPayload(makeFailurePayload(QString::fromUtf8(threadRefusedText)));
    slot_responseDataToClient(socket, false, response.toString());
}

void WebSocketDaemon::slot_responseDataToClient(QWebSocket *p, bool broadcast, QString respBuffer)
{
    if (broadcast) {
        sendToAll(respBuffer);
        releaseMemoryAfterBurst();
        return;
    }
    if (clients.contains(p))
        p->sendTextMessage(respBuffer);
    releaseMemoryAfterBurst();
}

void WebSocketDaemon::releaseMemoryAfterBurst()
{
    // glibc keeps what a burst of request threads freed in their arenas; once the last of a
    // larger burst has ended, give it back so the agent's memory comes down again.
    if (channel->running.load() != 0 || channel->startedSinceTrim < 64)
        return;
    channel->startedSinceTrim = 0;
    // A moment later: the last threads are still freeing what they held as they end.
    QTimer::singleShot(250, this, [this] {
        if (channel->running.load() == 0)
            ::malloc_trim(0);
    });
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
