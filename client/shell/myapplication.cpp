#include "myapplication.h"

#include "instancename.h"
#include "instanceserver.h"
#include "processexit.h"
#include "qttranslations.h"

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
    // Before any box: the repair question may come during the window's construction.
    installQtTranslations();
    m_wideApplicationName = QString::fromUtf8(m_applicationName);
    m_instanceName = makeInstanceName(m_wideApplicationName);

    const QString lockPath = instanceLockPath(m_instanceName);
    if (lockPath.isEmpty()) {
        // Better a second client than none: a mark in a folder others can write could be
        // taken by them first.
        qWarning("corvane-desk: no private runtime folder (XDG_RUNTIME_DIR or ~/.cache); "
                 "running without the single-instance mark");
    } else {
        m_instanceLock = std::make_unique<QLockFile>(lockPath);
        // Never stale by age; a lock whose process has died (kill -9) is still taken over.
        m_instanceLock->setStaleLockTime(0);
        if (!m_instanceLock->tryLock(0)) {
            m_instanceLock.reset();
            activateRunningInstance();
            exitProcessNow(0);
        }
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
    const QString socket = InstanceServer::instanceSocketPath(instanceName);
    return socket.isEmpty() ? QString() : socket + QStringLiteral(".lock");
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
