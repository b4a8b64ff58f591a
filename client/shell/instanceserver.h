#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

// The running client's mark and mailbox: a local socket under the instance name, user access
// only, on which a second start delivers the single-instance message (32-bit little-endian
// dwData, 32-bit cbData, then cbData bytes). Peers of another user id are refused, and no more
// than 64 bytes are read from any peer. Owned by the main window; GUI thread.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxMessageBytes = 64;

    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens at instanceSocketPath(instanceName); a socket file left by a killed client is
    // removed first (the caller holds the instance lock). False when listening failed.
    bool listen(const QString &instanceName);
    bool isListening() const { return m_server.isListening(); }
    QString serverPath() const { return m_server.fullServerName(); }

    // <private runtime folder>/<instanceName>; empty when there is no such folder.
    static QString instanceSocketPath(const QString &instanceName);
    // XDG_RUNTIME_DIR when it is this user's own folder with no access for anyone else, else
    // <cache>/corvane-desk-runtime, made 0700 and checked the same way (its parent owned by the
    // user and writable by nobody else); empty when neither will do.
    static QString privateRuntimeFolder();
    // A folder itself (no link) owned by this user, with no group or other access when
    // ownerOnly, else with no group or other write.
    static bool isPrivateFolder(const QString &path, bool ownerOnly = true);
    // The bytes of one message: dwData, data's length (both 32-bit little-endian), data.
    static QByteArray encodeMessage(quint32 dwData, const QByteArray &data);

signals:
    // One complete message from a peer of this user.
    void messageReceived(quint32 dwData, QByteArray data);

private:
    void acceptPeer();
    void readPeer(QLocalSocket *peer);

    QLocalServer m_server;
};
