// MainWindow arranging the window (tabs, dialogs, toolbar, status bar) and dispatching the
// user's actions and the views' requests to the service.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "clientviewfactory.h"
#include "deskstart.h"
#include "ftpsetting.h"
#include "hidabletabwidget.h"
#include "instanceserver.h"
#include "logpagebase.h"
#include "mssqlsetting.h"
#include "preferences.h"
#include "processexit.h"
#include "recordpagebase.h"
#include "scheduleeditorbase.h"
#include "scheduleitem.h"
#include "schedulelistbase.h"
#include "serviceport.h"
#include "servicerefusalnotice.h"
#include "settingsdialogbase.h"
#include "uithememanager.h"
#include "websocketclient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>

namespace {

// The colour of the status label while connected; on a disconnection it is set back to red.
const QColor kConnectedColor(0, 122, 204);

QIcon themeIcon(const QString &id)
{
    UIThemeManager *theme = UIThemeManager::instance();
    // With no theme manager the icon is null, so actions and tabs simply show none.
    return theme ? theme->themeIcon(id, QString()) : QIcon();
}

void setLabelColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    // All three colour groups are set, so the label keeps its colour while the window is inactive
    // or the label disabled.
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        palette.setColor(group, QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

MainWindow::MainWindow(QWidget *parent, const QString &instanceName)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_instanceName(instanceName)
{
    // setupUi builds the designer's actions and toolbar, and connects the on_action..._triggered
    // slots to them by name during this call.
    ui->setupUi(this);
    // The application icon of the tray also marks the window and its dialogs in the title bar
    // and the task list.
    QApplication::setWindowIcon(themeIcon(QStringLiteral("nimbrel")));
    setWindowIcon(QApplication::windowIcon());

    // Stands for the window property a second start looks for: from here on the window
    // answers the single-instance message.
    m_instanceServer = std::make_unique<InstanceServer>();
    connect(m_instanceServer.get(), &InstanceServer::messageReceived, this,
        [this](quint32 dwData, const QByteArray &) { handleCopyData(dwData); });
    // Whether or not listening succeeds, the window is built the same way.
    m_instanceServer->listen(m_instanceName);

    ClientViewFactory *views = ClientViewFactory::current();
    // The views come from the factory installed before this window. The record and log pages are
    // given the tab widget as their second argument, while these are created before it exists.
    m_scheduleList = views->createScheduleList(this, this);
    m_sqlSettingsDialog = views->createSqlSettingsDialog(this, this);
    m_ftpSettingsDialog = views->createFtpSettingsDialog(this, this);
    m_scheduleEditor = views->createScheduleEditor(this, this);
    m_aboutBox = views->createAboutBox(this, this);
    // Hiding the editor is when it lets go of its item.
    m_scheduleEditor->installEventFilter(this);

    // The tray's actions: the toggle shows or hides the window, and exit runs slot_actionExit.
    m_toggleAction = new QAction(QStringLiteral("显示窗体"), this);
    m_toggleAction->setObjectName(QStringLiteral("actionToggleVisibility"));
    connect(m_toggleAction, &QAction::triggered, this, [this] { showOrHide(); });
    m_exitAction = new QAction(themeIcon(QStringLiteral("application-exit")), QStringLiteral("退出应用"), this);
    m_exitAction->setObjectName(QStringLiteral("actionExit"));
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::slot_actionExit);

    m_scheduleList->setFocus(Qt::OtherFocusReason);

    // The three tabs added below keep HidableTabWidget's bar visible, since it hides only at
    // exactly one tab.
    m_tabWidget = new HidableTabWidget(ui->centralWidget);
    m_tabWidget->addTab(m_scheduleList, themeIcon(QStringLiteral("schedule-journal")), QStringLiteral("备份计划"));
    m_recordPage = views->createRecordPage(this, m_tabWidget);
    m_tabWidget->addTab(m_recordPage, themeIcon(QStringLiteral("schedule-record")), QStringLiteral("备份记录"));
    m_logPage = views->createLogPage(this, m_tabWidget);
    m_tabWidget->addTab(m_logPage, themeIcon(QStringLiteral("schedule-log")), QStringLiteral("执行日志"));
    auto *centralLayout = new QHBoxLayout(ui->centralWidget);
    centralLayout->addWidget(m_tabWidget);

    // Each signal is looped back to a slot on this window. With the default connection type, an
    // emit from another thread reaches the slot queued on the window's thread, and one from the
    // window's own thread runs at once.
    connect(this, &MainWindow::signal_statusWebsocketConnect, this, &MainWindow::slot_statusWebsocketConnect);
    connect(this, &MainWindow::signal_statusWebsocketDisconnect, this, &MainWindow::slot_statusWebsocketDisconnect);
    connect(this, &MainWindow::signal_textMessageReceived, this, &MainWindow::slot_textMessageReceived);
    connect(this, &MainWindow::signal_actionItemStart, this, &MainWindow::slot_actionItemStart);
    connect(this, &MainWindow::signal_actionItemStop, this, &MainWindow::slot_actionItemStop);
    connect(this, &MainWindow::signal_actionItemRemove, this, &MainWindow::slot_actionItemRemove);
    connect(this, &MainWindow::signal_actionRefreshAllItem, this, &MainWindow::slot_actionRefreshAllItem);
    connect(this, &MainWindow::signal_actionDeleteLogs, this, &MainWindow::slot_actionDeleteLogs);
    connect(this, &MainWindow::signal_actionDeleteViews, this, &MainWindow::slot_actionDeleteViews);
    connect(this, &MainWindow::signal_actionPostFetchBackupLog, this, &MainWindow::slot_actionPostFetchBackupLog);
    connect(this, &MainWindow::signal_actionPostFetchBackupRecordView, this,
        &MainWindow::slot_actionPostFetchBackupRecordView);
    connect(this, &MainWindow::signal_actionEditSelectItem, this, &MainWindow::slot_actionEditSelectItem);

    QString url;
    // Without a stored port the service cannot be reached. The user may start the automatic
    // repair, and exitProcessNow(0) follows either answer, before any client is made.
    if (!serviceUrl(url)) {
        QMessageBox question(QMessageBox::Question, QStringLiteral("连接备份服务端失败"),
            QStringLiteral("是否自动修复?"), QMessageBox::Yes | QMessageBox::No);
        if (question.exec() == QMessageBox::Yes)
            launchRepairTool(true);
        exitProcessNow(0);
    }

    // The client has no Qt parent; the destructor deletes it.
    m_client = new WebSocketClient(url);
    // Direct: on a disconnection the window hands over a new URL before the client reopens.
    connect(m_client, &WebSocketClient::signal_statusWebsocketConnect, this,
        &MainWindow::signal_statusWebsocketConnect, Qt::DirectConnection);
    connect(m_client, &WebSocketClient::signal_statusWebsocketDisconnect, this,
        &MainWindow::signal_statusWebsocketDisconnect, Qt::DirectConnection);
    connect(m_client, &WebSocketClient::signal_textMessageReceived, this,
        &MainWindow::signal_textMessageReceived, Qt::DirectConnection);
    // The service may come back on another port; every attempt reads the stored one.
    m_client->setUrlSource([this] {
        QString stored;
        // An empty string is handed back when no port is stored.
        return serviceUrl(stored) ? stored : QString();
    });

    if (Preferences *preferences = Preferences::instance()) {
        const QByteArray geometry = preferences->mainWindowGeometry();
        // Geometry is restored only when some was stored and restoreGeometry accepts it.
        if (!geometry.isEmpty() && restoreGeometry(geometry))
            qDebug("ok!");
    }
    createTrayIcon();
    // The window shows at start only when createTrayIcon made a tray icon.
    if (m_trayIcon) {
        show();
        activateWindow();
        raise();
    }

    // The status bar must exist first: the refusal notice is handed its label.
    buildStatusBar();
    new ServiceRefusalNotice(m_client, m_statusLabel, this);

    ui->actionMenuFtpOption->setVisible(true);
    ui->mainToolBar->setMovable(false);
    ui->mainToolBar->setOrientation(Qt::Horizontal);
    ui->mainToolBar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    ui->mainToolBar->setFloatable(false);
}

MainWindow::~MainWindow()
{
    // Geometry is saved first, while the window still has its size.
    saveWindowGeometry();
    delete ui;
    // After the client is deleted, m_client is null, so request methods reached during teardown
    // return false without sending.
    delete m_client;
    m_client = nullptr;
    // The views and dialogs go first: the list model and the editor may still point at items.
    m_scheduleEditor->removeEventFilter(this);
    // Deleting the tab widget also deletes its pages, the schedule list among them, so that
    // pointer is cleared.
    delete m_tabWidget;
    m_scheduleList = nullptr;
    delete m_scheduleEditor;
    m_scheduleEditor = nullptr;
    delete m_sqlSettingsDialog;
    delete m_ftpSettingsDialog;
    delete m_aboutBox;
    // Items go last, after every view that may still point at them.
    deleteAllItems();
}

void MainWindow::buildStatusBar()
{
    m_statusCaption = new QLabel(QStringLiteral("后台服务状态:"));
    m_statusLabel = new QLabel(QStringLiteral("--"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // The label starts red with a placeholder until the first connection.
    setLabelColor(m_statusLabel, Qt::red);
    m_repairButton = new QPushButton(QStringLiteral("修复"));
    m_repairButton->setObjectName(QStringLiteral("repairButton"));
    m_repairButton->setFixedWidth(60);
    // The repair button stays hidden until a disconnection decides whether to show it.
    m_repairButton->hide();
    connect(m_repairButton, &QPushButton::clicked, this, &MainWindow::handleBtnWsRepairClick);

    auto *holder = new QWidget;
    m_statusBox = new QHBoxLayout(holder);
    m_statusRow = new QHBoxLayout;
    m_statusRow->addWidget(m_statusCaption);
    m_statusRow->addWidget(m_statusLabel);
    m_statusRow->addWidget(m_repairButton);
    m_statusBox->addLayout(m_statusRow);
    // The holder widget carries the caption, label and button as one block on the status bar's
    // left.
    statusBar()->addWidget(holder, 0);
    statusBar()->setSizeGripEnabled(false);
}

bool MainWindow::serviceUrl(QString &url) const
{
    const qint32 port = readServicePort();
    if (port == 0)
        return false;
    url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(port);
    return true;
}

bool MainWindow::launchRepairTool(bool autoRepair)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString folder = QFileInfo(self).absolutePath();
    // The repair tool must sit beside this program's own executable.
    const QString tool = QDir::toNativeSeparators(folder + QStringLiteral("/corvane-kit"));
    if (!QFileInfo::exists(tool)) {
        QMessageBox missing(QMessageBox::Critical, QStringLiteral("失败"),
            QStringLiteral("修复工具缺失: %1\r\n请重新下载最新安装包!").arg(tool), QMessageBox::Yes);
        missing.exec();
        return false;
    }
    // The tool gets this program's path and the service's name. The start-up offer also adds the
    // auto flag, while the status bar's button does not.
    QStringList arguments { self, QStringLiteral("--app=corvane-agent") };
    if (autoRepair)
        arguments << QStringLiteral("--auto=true");
    QProcess process;
    process.setProgram(tool);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    // Children get the desk's environment without the OpenGL marker that skipOpenGlIntegration may
    // have set.
    process.setProcessEnvironment(environmentForChildren());
    qint64 pid = 0;
    // Detached, so the tool outlives this process. True only when it started and reported a
    // positive process id.
    return process.startDetached(&pid) && pid > 0;
}

void MainWindow::saveWindowGeometry()
{
    if (Preferences *preferences = Preferences::instance())
        preferences->setMainWindowGeometry(saveGeometry());
}

QVector<QString> MainWindow::databaseNameList() const
{
    // Both getters take the same lock and hold it only while returning the value.
    QMutexLocker locker(&m_databaseListLock);
    return m_databaseNames;
}

bool MainWindow::isDatabaseListValid() const
{
    QMutexLocker locker(&m_databaseListLock);
    return m_databaseListValid;
}

bool MainWindow::requestAddSchedule(const ScheduleItem &item)
{
    // Each request is false when there is no client or the client does not send. The caller can
    // then report it with tellActionNotSent or notSentReason.
    return m_client && m_client->onPostAdd(item);
}

bool MainWindow::requestUpdateSchedule(const ScheduleItem &item)
{
    return m_client && m_client->onPostUpdate(item);
}

bool MainWindow::requestSaveFtpSetting(const FtpSetting &setting)
{
    return m_client && m_client->onPostSaveFtpSetting(setting);
}

bool MainWindow::requestSaveMsSqlSetting(const MsSqlSetting &setting)
{
    return m_client && m_client->onPostSaveMsSqlSetting(setting);
}

bool MainWindow::requestDatabaseList()
{
    return m_client && m_client->onPostFetchDatabaseList();
}

bool MainWindow::requestExecute(const QString &uniqueId)
{
    return m_client && m_client->onPostExecute(uniqueId);
}

QString MainWindow::notSentReason() const
{
    // A refusal by the service gets its own text; any other failure reads as not connected.
    if (m_client && m_client->isRefused())
        return ServiceRefusalNotice::boxText(m_client->refusalReason());
    return QStringLiteral("后台服务未连接,请稍后重试!");
}

void MainWindow::tellActionNotSent()
{
    // Not inside the action's own handling (a menu entry's, a button's): the box runs an event
    // loop of its own. Several actions at once get one box.
    if (m_notSentBoxPlanned)
        return;
    // The flag is set before queueing, so further failures before the box opens add no second box.
    // It is cleared after the box closes, so a later failure shows again.
    m_notSentBoxPlanned = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMessageBox::warning(
                this, QStringLiteral("操作失败!"), notSentReason(), QMessageBox::Ok);
            m_notSentBoxPlanned = false;
        },
        Qt::QueuedConnection);
}

void MainWindow::handleBtnWsRepairClick(bool)
{
    qDebug("==handleBtnWsRepairClick==");
    launchRepairTool(false);
}

void MainWindow::slot_statusWebsocketConnect()
{
    // A connection also hides the repair button.
    m_statusLabel->setText(QStringLiteral("正常"));
    setLabelColor(m_statusLabel, kConnectedColor);
    m_repairButton->hide();
}

void MainWindow::slot_statusWebsocketDisconnect()
{
    QString url;
    // A port changed in the registry is taken up here, at the next disconnection only.
    if (serviceUrl(url) && m_client && url != m_client->url())
        m_client->setUrl(url);
    m_statusLabel->setText(QStringLiteral("异常"));
    setLabelColor(m_statusLabel, Qt::red);
    // A service that is up and refuses this user is not repaired by the kit; the refusal
    // notice says what helps.
    m_repairButton->setVisible(!(m_client && m_client->isRefused()));
}

void MainWindow::refreshAll()
{
    if (!m_client)
        return;
    // Three fetches go out in turn, and none of their results is checked.
    m_client->onPostFetchScheduleList();
    m_client->onPostFetchDatabaseList();
    m_client->onPostFetchMsSqlSetting();
}

void MainWindow::slot_actionRefreshAllItem()
{
    refreshAll();
}

void MainWindow::on_actionRefresh_triggered()
{
    refreshAll();
}

void MainWindow::on_actionMenuRefresh_triggered()
{
    refreshAll();
}

// What is not sent is said once, not once per schedule: the others would not go out either.
void MainWindow::slot_actionItemStart(QVector<QString> uniqueIdList)
{
    // The loop stops at the first id that is not sent. Ids before it went out, and the rest are
    // not tried.
    for (const QString &id : uniqueIdList)
        if (!m_client || !m_client->onPostItemStart(id)) {
            tellActionNotSent();
            return;
        }
}

void MainWindow::slot_actionItemStop(QVector<QString> uniqueIdList)
{
    for (const QString &id : uniqueIdList)
        if (!m_client || !m_client->onPostItemStop(id)) {
            tellActionNotSent();
            return;
        }
}

void MainWindow::slot_actionItemRemove(QVector<QString> uniqueIdList)
{
    for (const QString &id : uniqueIdList)
        if (!m_client || !m_client->onPostItemRemove(id)) {
            tellActionNotSent();
            return;
        }
}

void MainWindow::slot_actionDeleteLogs(QVector<qlonglong> deleteDbIdList)
{
    // Unlike starting, stopping and removing, a failed delete request is not reported to the user.
    if (m_client)
        m_client->onPostDeleteLogs(deleteDbIdList);
}

void MainWindow::slot_actionDeleteViews(QVector<qlonglong> deleteDbIdList)
{
    if (m_client)
        m_client->onPostDeleteViews(deleteDbIdList);
}

void MainWindow::slot_actionPostFetchBackupLog(CPageParam pageParam)
{
    if (m_client)
        m_client->onPostFetchBackupLog(pageParam);
}

void MainWindow::slot_actionPostFetchBackupRecordView(CPageParam pageParam)
{
    if (m_client)
        m_client->onPostFetchBackupRecordView(pageParam);
}

void MainWindow::slot_actionEditSelectItem(ScheduleItem *item)
{
    // As for a new schedule: a list that failed before must not leave the edit without one.
    if (m_client)
        m_client->onPostFetchDatabaseList();
    // m_editorItem records the item handed to the editor; showNewScheduleEditor sets it to null
    // for a new schedule.
    m_editorItem = item;
    m_scheduleEditor->setEditItem(item);
    m_scheduleEditor->show();
}

void MainWindow::showSqlSettings()
{
    // The stored settings are requested before the dialog opens, so the answer can fill it.
    if (m_client)
        m_client->onPostFetchMsSqlSetting();
    m_sqlSettingsDialog->show();
}

void MainWindow::on_actionSqlOption_triggered()
{
    showSqlSettings();
}

void MainWindow::on_actionMenuSqlOption_triggered()
{
    showSqlSettings();
}

void MainWindow::showNewScheduleEditor()
{
    if (m_client)
        m_client->onPostFetchDatabaseList();
    m_editorItem = nullptr;
    // The database list is requested first, as in an edit, before the editor is reset for a new
    // schedule.
    m_scheduleEditor->setNewItem();
    m_scheduleEditor->show();
}

void MainWindow::on_actionNew_triggered()
{
    showNewScheduleEditor();
}

void MainWindow::on_actionMenuNew_triggered()
{
    showNewScheduleEditor();
}

void MainWindow::on_actionStart_triggered()
{
    m_scheduleList->startSelectedItems();
}

void MainWindow::on_actionMenuStart_triggered()
{
    m_scheduleList->startSelectedItems();
}

void MainWindow::on_actionStop_triggered()
{
    m_scheduleList->stopSelectedItems();
}

void MainWindow::on_actionMenuStop_triggered()
{
    m_scheduleList->stopSelectedItems();
}

void MainWindow::deleteSelected()
{
    // The list is asked to delete only when something is selected.
    if (m_scheduleList->selectedCount() > 0)
        m_scheduleList->deleteSelectedItems();
}

void MainWindow::on_actionDelete_triggered()
{
    deleteSelected();
}

void MainWindow::on_actionMenuDelete_triggered()
{
    deleteSelected();
}

void MainWindow::on_actionMenuFtpOption_triggered()
{
    // The FTP settings are requested before the dialog shows, as for the SQL settings.
    if (m_client)
        m_client->onPostFetchFtpSetting();
    m_ftpSettingsDialog->show();
}

void MainWindow::on_actionMenuAbout_triggered()
{
    m_aboutBox->show();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Every resize stores the geometry at once, so the last size is kept even if the destructor
    // never runs.
    saveWindowGeometry();
}
