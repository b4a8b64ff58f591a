#include "instanceserver.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kHeaderBytes = 8;

// The user id of the process at the other end of a connected local socket, or -1.
qint64 peerUserId(QLocalSocket *peer)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return -1;
    return qint64(credentials.uid);
}

} // namespace

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptPeer);
}

InstanceServer::~InstanceServer() = default;

QString InstanceServer::instanceSocketPath(const QString &instanceName)
{
    const QString folder = privateRuntimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + instanceName;
}

QString InstanceServer::privateRuntimeFolder()
{
    // Another user who can write the folder of the mark could take it first and keep every
    // start of this client from running: only a folder of this user's alone will do.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    // No session's runtime folder (su, ssh without a login session): one of our own in the
    // user's cache, never /tmp.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString own = cache + QStringLiteral("/corvane-desk-runtime");
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    if (isPrivateFolder(cache, false) && isPrivateFolder(own))
        return own;
    return {};
}

bool InstanceServer::isPrivateFolder(const QString &path, bool ownerOnly)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::getuid())
        return false;
    // The mark's own folder: nobody else may even look in; its parent: nobody else may write.
    const mode_t forbidden = ownerOnly ? mode_t(S_IRWXG | S_IRWXO) : mode_t(S_IWGRP | S_IWOTH);
    return (info.st_mode & forbidden) == 0;
}

QByteArray InstanceServer::encodeMessage(quint32 dwData, const QByteArray &data)
{
    QByteArray message(kHeaderBytes, '\0');
    qToLittleEndian<quint32>(dwData, message.data());
    qToLittleEndian<quint32>(quint32(data.size()), message.data() + 4);
    return message + data;
}

bool InstanceServer::listen(const QString &instanceName)
{
    const QString path = instanceSocketPath(instanceName);
    if (path.isEmpty())
        return false;
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) {
        qWarning("single-instance socket %s: %s", qPrintable(path), qPrintable(m_server.errorString()));
        return false;
    }
    return true;
}

void InstanceServer::acceptPeer()
{
    while (QLocalSocket *peer = m_server.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // A local socket of another user must never move this user's window.
        if (peerUserId(peer) != qint64(::getuid())) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        peer->setReadBufferSize(kMaxMessageBytes);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readPeer(peer); });
        if (peer->bytesAvailable() > 0)
            readPeer(peer);
    }
}

void InstanceServer::readPeer(QLocalSocket *peer)
{
    QByteArray buffer = peer->property("corvaneBuffer").toByteArray();
    buffer += peer->read(kMaxMessageBytes - buffer.size());
    if (buffer.size() >= kHeaderBytes) {
        const quint32 dwData = qFromLittleEndian<quint32>(buffer.constData());
        const quint32 cbData = qFromLittleEndian<quint32>(buffer.constData() + 4);
        if (cbData > quint32(kMaxMessageBytes - kHeaderBytes)) {
            peer->abort();
            return;
        }
        if (buffer.size() >= kHeaderBytes + int(cbData)) {
            peer->disconnectFromServer();
            emit messageReceived(dwData, buffer.mid(kHeaderBytes, int(cbData)));
            return;
        }
    }
    if (buffer.size() >= kMaxMessageBytes) {
        peer->abort();
        return;
    }
    peer->setProperty("corvaneBuffer", buffer);
}
