// MainWindow's life beside the desktop: the tray icon and its menu, hiding to the tray and
// coming back, the single-instance message of a second start, and what closing the window does.

#include "mainwindow.h"

#include "uithememanager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QWindow>

namespace {

// dwData of the single-instance message (COPYDATA_ACTIVATE_WINDOW).
constexpr quint32 kActivateWindow = 1130;

} // namespace

// ---- tray ----

void MainWindow::createTrayIcon()
{
    // Made whether or not a tray host runs now: a client started before the desktop's panel
    // gets its icon when the panel comes (Qt docks it then). Whether closing hides to the
    // tray is decided at each close (closeEvent).
    UIThemeManager *theme = UIThemeManager::instance();
    const QIcon icon = theme ? theme->themeIcon(QStringLiteral("nimbrel"), QString()) : QIcon();
    m_trayIcon = new QSystemTrayIcon(icon, this);
    m_trayIcon->setContextMenu(trayMenu());
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::balloonClicked);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::toggleVisibility);
    m_trayIcon->setVisible(true);
    useTrayIfAvailable();
}

QMenu *MainWindow::trayMenu()
{
    if (m_trayMenu)
        return m_trayMenu;
    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(m_toggleAction);
    m_trayMenu->addAction(m_exitAction);
    connect(m_trayMenu, &QMenu::aboutToShow, this, [this] {
        m_toggleAction->setText(isVisible() ? QStringLiteral("隐藏窗体") : QStringLiteral("显示窗体"));
    });
    return m_trayMenu;
}

bool MainWindow::useTrayIfAvailable()
{
    const bool available = m_trayIcon && QSystemTrayIcon::isSystemTrayAvailable();
    // Dialogs closing while the window sits in the tray must not end the client; only the
    // exit action does. Without a tray the window could never come back from hiding, so its
    // close ends the client.
    QGuiApplication::setQuitOnLastWindowClosed(!available);
    return available;
}

void MainWindow::toggleVisibility(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    showOrHide();
}

void MainWindow::balloonClicked()
{
    if (isHidden()) {
        show();
        if (isMinimized())
            showNormal();
    }
    raise();
    activateWindow();
}

void MainWindow::showOrHide()
{
    if (!isHidden()) {
        useTrayIfAvailable();
        hide();
    }
    else
        restoreAndActivate();
}

void MainWindow::restoreAndActivate()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    update();
    activateWindow();
    // Hiding cleared the widgets' active window while the platform's focus window stayed
    // this one, so no activation change will come to set it again.
    if (QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
}

// ---- single instance ----

void MainWindow::handleCopyData(quint32 dwData)
{
    qDebug("收到WM_COPYDATA客户端消息");
    if (dwData == kActivateWindow)
        restoreAndActivate();
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    // The single-instance message arrives through the instance socket on this platform.
    return QMainWindow::nativeEvent(eventType, message, result);
}

// ---- close ----

void MainWindow::slot_actionExit()
{
    m_quitRequested = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_quitRequested) {
        hide();
        if (m_trayIcon)
            m_trayIcon->hide();
        event->accept();
        QCoreApplication::exit(0);
        return;
    }
    if (useTrayIfAvailable()) {
        if (isHidden()) {
            event->accept();
        } else {
            event->ignore();
            QTimer::singleShot(0, this, &QWidget::hide);
        }
        return;
    }
    event->accept();
}
