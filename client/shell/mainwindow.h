#pragma once

#include "backuplog.h"
#include "backuprecordview.h"
#include "cpageparam.h"
#include "hidabletabwidget.h"
#include "logpagebase.h"
#include "recordpagebase.h"
#include "scheduleitem.h"

#include <QHash>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QVector>

#include <memory>

class InstanceServer;
class QAction;
class QDialog;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class ScheduleEditorBase;
class ScheduleListBase;
class SettingsDialogBase;
class WebSocketClient;
class WebSocketResponse;
struct FtpSetting;
struct MsSqlSetting;

namespace Ui {
class MainWindow;
}

// corvane-desk's only top-level window and the hub of the client: it arranges the three tabs,
// the dialogs, toolbar, menus and the service status, and dispatches the user's actions to the
// one WebSocketClient through which every request goes (mainwindow.cpp); it keeps the
// client-side copies of the schedules, settings and database names that the service's replies
// fill (replydispatch.cpp); and it lives beside the desktop through the tray, the
// single-instance message and its close handling (mainwindowtray.cpp). Made once by
// MyApplication, lives until the process ends. GUI thread only.
//
// The views and dialogs come from ClientViewFactory::current() (installed by startDesk before
// the first window) and reach the window's data only through the signals, accessors and
// request forwarders below.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the window, listens for the single-instance message under instanceName, and
    // connects to the service. When no valid service port is stored it asks whether to repair
    // and ends the process with exit code 0; the window is never shown then.
    explicit MainWindow(QWidget *parent, const QString &instanceName);
    ~MainWindow() override;

    // "ws://127.0.0.1:<port>/ws" from the stored SERVICE_PORT; false when none is valid.
    bool serviceUrl(QString &url) const;
    // Starts corvane-kit beside the client, detached; false when it is missing (after telling
    // the user) or did not start.
    bool launchRepairTool(bool autoRepair);
    void saveWindowGeometry();

    // For the views and dialogs.
    QVector<QString> databaseNameList() const;
    // True when a held schedule has the uniqueId that name gives. Takes the item lock: never
    // call it from a slot of the three item signals.
    bool isScheduleNameTaken(const QString &name) const;
    // Null until the service's first answer.
    const MsSqlSetting *msSqlSetting() const { return m_msSqlSetting.get(); }
    const FtpSetting *ftpSetting() const { return m_ftpSetting.get(); }
    bool isDatabaseListValid() const;

    // Request forwarders: true when the request was sent, false when it was dropped (no
    // connection; the service's answer is what the views wait for).
    bool requestAddSchedule(const ScheduleItem &item); // 102
    bool requestUpdateSchedule(const ScheduleItem &item); // 103
    bool requestSaveFtpSetting(const FtpSetting &setting); // 109
    bool requestSaveMsSqlSetting(const MsSqlSetting &setting); // 111
    bool requestDatabaseList(); // 112
    bool requestExecute(const QString &uniqueId); // 115
    // Why a request could not be sent: the service refuses this user (what the refusal box
    // says: the group, and the command that adds the user to it), or it is not connected.
    QString notSentReason() const;
    // Tells the user, in a box over the window, that an action on schedules did not go out.
    void tellActionNotSent();

    // Item bookkeeping of the reply dispatch. addScheduleItem takes ownership of item (and
    // discards it when that uniqueId is already held); updateScheduleItem copies item's values
    // into the held item of its uniqueId and leaves item to the caller.
    void addScheduleItem(ScheduleItem *item);
    void updateScheduleItem(const ScheduleItem &item);

    // What the window holds, for the views' and the shell's tests.
    ScheduleItem *scheduleItem(const QString &uniqueId) const;
    int scheduleCount() const;
    int parkedCount() const;
    WebSocketClient *client() const { return m_client; }
    ScheduleListBase *scheduleList() const { return m_scheduleList; }
    ScheduleEditorBase *scheduleEditor() const { return m_scheduleEditor; }
    SettingsDialogBase *sqlSettingsDialog() const { return m_sqlSettingsDialog; }
    SettingsDialogBase *ftpSettingsDialog() const { return m_ftpSettingsDialog; }
    QDialog *aboutBox() const { return m_aboutBox; }
    LogPageBase *logPage() const { return m_logPage; }
    RecordPageBase *recordPage() const { return m_recordPage; }
    HidableTabWidget *tabWidget() const { return m_tabWidget; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *trayMenu();
    QAction *toggleAction() const { return m_toggleAction; }
    QAction *exitAction() const { return m_exitAction; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QPushButton *repairButton() const { return m_repairButton; }
    QString instanceName() const { return m_instanceName; }

signals:
    void signal_statusWebsocketConnect();
    void signal_statusWebsocketDisconnect();
    void signal_textMessageReceived(QString message);
    // Emitted while the item lock is held (see isScheduleNameTaken).
    void signal_gridWidgetItemAdd(ScheduleItem *item);
    void signal_gridWidgetItemUpdate(ScheduleItem *item);
    void signal_gridWidgetItemToBeRemoved(ScheduleItem *item);
    void signal_logGridWidgetAdd(BackupLog *item);
    void signal_logGridWidgetAddList(QVector<BackupLog *> itemList);
    void signal_logGridWidgetStructAddList(QVector<BackupLog> itemList);
    void signal_logGridWidgetToBeRemoved(BackupLog *item);
    void signal_logGridWidgetToBeRemovedById(qlonglong id);
    void signal_logGridWidgetToBeRemovedByIdList(QVector<qlonglong> idList);
    void signal_viewGridWidgetAdd(BackupRecordView *item);
    void signal_viewGridWidgetAddList(QVector<BackupRecordView *> itemList);
    void signal_viewGridWidgetStructAddList(QVector<BackupRecordView> itemList);
    void signal_viewGridWidgetToBeRemoved(BackupRecordView *item);
    void signal_viewGridWidgetToBeRemovedById(qlonglong id);
    void signal_viewGridWidgetToBeRemovedByIdList(QVector<qlonglong> idList);
    void signal_actionItemStart(QVector<QString> uniqueIdList);
    void signal_actionItemStop(QVector<QString> uniqueIdList);
    void signal_actionItemRemove(QVector<QString> uniqueIdList);
    void signal_actionRefreshAllItem();
    void signal_actionDeleteLogs(QVector<qlonglong> deleteDbIdList);
    void signal_actionDeleteViews(QVector<qlonglong> deleteDbIdList);
    void signal_actionPostFetchBackupLog(CPageParam pageParam);
    void signal_actionPostFetchBackupRecordView(CPageParam pageParam);
    void signal_actionEditSelectItem(ScheduleItem *item);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void handleBtnWsRepairClick(bool checked = false);
    void slot_statusWebsocketConnect();
    void slot_statusWebsocketDisconnect();
    void slot_textMessageReceived(QString message);
    void slot_actionRefreshAllItem();
    void on_actionRefresh_triggered();
    void on_actionMenuRefresh_triggered();
    void balloonClicked();
    void slot_actionItemStart(QVector<QString> uniqueIdList);
    void slot_actionItemStop(QVector<QString> uniqueIdList);
    void slot_actionItemRemove(QVector<QString> uniqueIdList);
    void slot_actionDeleteLogs(QVector<qlonglong> deleteDbIdList);
    void slot_actionDeleteViews(QVector<qlonglong> deleteDbIdList);
    void slot_actionPostFetchBackupLog(CPageParam pageParam);
    void slot_actionPostFetchBackupRecordView(CPageParam pageParam);
    void slot_actionEditSelectItem(ScheduleItem *item);
    void toggleVisibility(QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger);
    void slot_actionExit();
    void on_actionSqlOption_triggered();
    void on_actionMenuSqlOption_triggered();
    void on_actionNew_triggered();
    void on_actionMenuNew_triggered();
    void on_actionStart_triggered();
    void on_actionMenuStart_triggered();
    void on_actionStop_triggered();
    void on_actionMenuStop_triggered();
    void on_actionDelete_triggered();
    void on_actionMenuDelete_triggered();
    void on_actionMenuFtpOption_triggered();
    void on_actionMenuAbout_triggered();

private:
    void buildStatusBar();
    void refreshAll();
    void showSqlSettings();
    void showNewScheduleEditor();
    void deleteSelected();
    // Tray, single instance and close (mainwindowtray.cpp).
    void createTrayIcon();
    // True when a tray host runs now; also sets whether the last window closing ends the
    // client (only when there is no tray).
    bool useTrayIfAvailable();
    void showOrHide();
    void restoreAndActivate();
    // The single-instance message of a second start (the WM_COPYDATA of Windows).
    void handleCopyData(quint32 dwData);
    // Reply dispatch and the schedule table (replydispatch.cpp).
    void replaceAllSchedules(const QJsonArray &list);
    void removeSchedule(const QString &uniqueId);
    void applyDatabaseList(const QJsonValue &data, const QString &reason);
    // The answer to a save (ops 102, 103, 109, 111) to the dialog that may wait for it.
    void passSaveAnswer(const WebSocketResponse &response);
    // Parks an item taken out of the table (item lock held) and plans freeing it.
    void parkLocked(ScheduleItem *item);
    // Frees the parked items that neither the schedule list nor the editor can still use.
    void freeUnusedParkedItems();
    // Frees held and parked items alike, once the views that point at them are gone.
    void deleteAllItems();

    Ui::MainWindow *ui;
    std::unique_ptr<InstanceServer> m_instanceServer; // stands for the window property
    QString m_instanceName;
    ScheduleListBase *m_scheduleList = nullptr;
    QAction *m_toggleAction = nullptr;
    QAction *m_exitAction = nullptr;
    SettingsDialogBase *m_sqlSettingsDialog = nullptr;
    SettingsDialogBase *m_ftpSettingsDialog = nullptr;
    ScheduleEditorBase *m_scheduleEditor = nullptr;
    QDialog *m_aboutBox = nullptr;
    WebSocketClient *m_client = nullptr;
    mutable QMutex m_itemLock;
    QHash<QString, ScheduleItem *> m_items;
    QVector<ScheduleItem *> m_parkedItems;
    std::unique_ptr<MsSqlSetting> m_msSqlSetting;
    std::unique_ptr<FtpSetting> m_ftpSetting;
    mutable QMutex m_databaseListLock;
    bool m_databaseListValid = false;
    QVector<QString> m_databaseNames;
    QPointer<QSystemTrayIcon> m_trayIcon;
    QPointer<QMenu> m_trayMenu;
    bool m_quitRequested = false;
    QPointer<HidableTabWidget> m_tabWidget;
    QPointer<LogPageBase> m_logPage;
    QPointer<RecordPageBase> m_recordPage;
    QLabel *m_statusCaption = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_repairButton = nullptr;
    QHBoxLayout *m_statusRow = nullptr;
    QHBoxLayout *m_statusBox = nullptr;
    // The item last given to the editor with setEditItem; kept alive while the editor shows.
    ScheduleItem *m_editorItem = nullptr;
    bool m_freeingPlanned = false;
    bool m_notSentBoxPlanned = false;
};

// The item signals carry the window's own pointers (QSignalSpy, QVariant).
Q_DECLARE_METATYPE(ScheduleItem *)
