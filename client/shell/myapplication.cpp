#include "myapplication.h"

#include "instancename.h"
#include "instanceserver.h"
#include "processexit.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

constexpr quint32 kActivateWindow = 1130; // COPYDATA_ACTIVATE_WINDOW
constexpr int kConnectWaitMs = 2000;
constexpr int kSettleMs = 50;

} // namespace

MyApplication::MyApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_applicationName("corvane-desk")
{
    setApplicationName(QString::fromUtf8(m_applicationName));
    m_wideApplicationName = QString::fromUtf8(m_applicationName);
    m_instanceName = makeInstanceName(m_wideApplicationName);

    QDir().mkpath(QFileInfo(instanceLockPath(m_instanceName)).absolutePath());
    m_instanceLock = std::make_unique<QLockFile>(instanceLockPath(m_instanceName));
    // Never stale by age; a lock whose process has died (kill -9) is still taken over.
    m_instanceLock->setStaleLockTime(0);
    if (!m_instanceLock->tryLock(0)) {
        m_instanceLock.reset();
        activateRunningInstance();
        exitProcessNow(0);
    }

    m_mainWindow = new MainWindow(nullptr, m_instanceName);
    m_mainWindow->show();
}

MyApplication::~MyApplication()
{
    m_instanceLock.reset();
    if (m_mainWindow)
        m_mainWindow->saveWindowGeometry();
}

QString MyApplication::instanceLockPath(const QString &instanceName)
{
    return InstanceServer::instanceSocketPath(instanceName) + QStringLiteral(".lock");
}

void MyApplication::activateRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(InstanceServer::instanceSocketPath(m_instanceName));
    if (!socket.waitForConnected(kConnectWaitMs))
        return;
    socket.write(InstanceServer::encodeMessage(kActivateWindow, QByteArrayLiteral("activeWindow")));
    socket.waitForBytesWritten(kConnectWaitMs);
    QThread::msleep(kSettleMs);
    socket.disconnectFromServer();
}
