// MainWindow's handling of every frame the service sends: answers to this client's requests
// and broadcasts alike, told apart by op-code and by the JSON type of the payload's "data";
// and the schedule table those answers keep (add, update, parking, freeing).

#include "mainwindow.h"

#include "backuplog.h"
#include "backuprecordview.h"
#include "ftpsetting.h"
#include "jsonkeys.h"
#include "logpagebase.h"
#include "mssqlsetting.h"
#include "operatecode.h"
#include "recordpagebase.h"
#include "scheduleeditorbase.h"
#include "scheduleitem.h"
#include "settingsdialogbase.h"
#include "uniqueid.h"
#include "websocketresponse.h"

#include <QEvent>
#include <QJsonArray>
#include <QMutexLocker>
#include <QVariant>

namespace {

QVector<qlonglong> idsOf(const QJsonValue &data)
{
    QVector<qlonglong> ids;
    for (const QJsonValue &element : data.toArray())
        ids.append(element.toVariant().toLongLong());
    return ids;
}

} // namespace

void MainWindow::slot_textMessageReceived(QString message)
{
    // Error envelopes, text that is not JSON and unknown op-codes read as invalid and are
    // dropped: the client shows no error text of the service.
    const WebSocketResponse response = WebSocketResponse::fromJson(message);
    if (!response.isValid() || response.code() <= 1)
        return;
    // What a failure answer does to the tables follows from its data, which is 0 then;
    // "status" and "errMsg" go to the dialog whose save waits for them.
    const QJsonValue data = response.payload().value(keyData());
    passSaveAnswer(response);

    switch (OperateCode(response.code())) {
    case OperateCode::ScheduleList:
        if (data.isArray())
            replaceAllSchedules(data.toArray());
        break;
    case OperateCode::ScheduleAdd:
        if (data.isObject())
            addScheduleItem(new ScheduleItem(data.toObject()));
        break;
    case OperateCode::ScheduleGet:
    case OperateCode::ScheduleUpdate:
    case OperateCode::ScheduleStart:
    case OperateCode::ScheduleStop:
        if (data.isObject())
            updateScheduleItem(ScheduleItem(data.toObject()));
        break;
    case OperateCode::ScheduleRemove:
        if (data.isString())
            removeSchedule(data.toString());
        break;
    case OperateCode::MsSqlSettingGet:
        if (data.isObject()) {
            m_msSqlSetting = std::make_unique<MsSqlSetting>(data.toObject());
            if (!m_sqlSettingsDialog->isHidden())
                m_sqlSettingsDialog->refreshFromSetting();
        }
        break;
    case OperateCode::FtpSettingGet:
        if (data.isObject()) {
            m_ftpSetting = std::make_unique<FtpSetting>(data.toObject());
            if (!m_ftpSettingsDialog->isHidden())
                m_ftpSettingsDialog->refreshFromSetting();
        }
        break;
    case OperateCode::MsSqlSettingSet:
        // Kept by the service, also when another client saved them: what the window holds
        // follows (the dialog is not refreshed, it closes on its own answer).
        if (data.isObject())
            m_msSqlSetting = std::make_unique<MsSqlSetting>(data.toObject());
        break;
    case OperateCode::FtpSettingSet:
        if (data.isObject())
            m_ftpSetting = std::make_unique<FtpSetting>(data.toObject());
        break;
    case OperateCode::DatabaseList:
        applyDatabaseList(data, response.payload().value(keyErrMsg()).toString());
        break;
    case OperateCode::LogPage:
        if (m_logPage)
            m_logPage->applyLogPage(BackupLogPage::fromJson(data.toObject()));
        break;
    case OperateCode::RecordViewPage:
        if (m_recordPage)
            m_recordPage->applyRecordPage(BackupRecordViewPage::fromJson(data.toObject()));
        break;
    case OperateCode::LogDelete:
        if (m_logPage)
            m_logPage->removeLogsById(idsOf(data));
        break;
    case OperateCode::RecordViewDelete:
        if (m_recordPage)
            m_recordPage->removeRecordViewsById(idsOf(data));
        break;
    default:
        break;
    }
}

void MainWindow::passSaveAnswer(const WebSocketResponse &response)
{
    const QJsonObject payload = response.payload();
    // Only a status that is there and 0 is an acceptance.
    const bool accepted = payload.value(keyStatus()).toInt(-1) == 0;
    const QString reason = payload.value(keyErrMsg()).toString();
    switch (OperateCode(response.code())) {
    case OperateCode::FtpSettingSet:
        m_ftpSettingsDialog->takeSaveAnswer(accepted, reason);
        break;
    case OperateCode::MsSqlSettingSet:
        m_sqlSettingsDialog->takeSaveAnswer(accepted, reason);
        break;
    case OperateCode::ScheduleAdd:
    case OperateCode::ScheduleUpdate:
        m_scheduleEditor->takeSaveAnswer(response.code(), accepted,
            payload.value(keyData()).toObject().value(keyUniqueId()).toString(), reason);
        break;
    default:
        break;
    }
}

void MainWindow::applyDatabaseList(const QJsonValue &data, const QString &reason)
{
    bool valid = false;
    if (data.isArray()) {
        QVector<QString> names;
        for (const QJsonValue &element : data.toArray()) {
            const QString name = element.toString();
            if (!names.contains(name))
                names.append(name);
        }
        {
            QMutexLocker locker(&m_databaseListLock);
            m_databaseListValid = true;
            m_databaseNames = names;
        }
        valid = true;
        qDebug().noquote() << "get-ms-dblist:" << QStringList(names.begin(), names.end());
    } else {
        QMutexLocker locker(&m_databaseListLock);
        m_databaseListValid = false;
        m_databaseNames.clear();
    }
    if (m_scheduleEditor->isVisible())
        m_scheduleEditor->setDatabaseListState(valid, valid ? QString() : reason);
}


// ---- the schedule table ----

bool MainWindow::isScheduleNameTaken(const QString &name) const
{
    const QString uniqueId = makeUniqueId(name);
    QMutexLocker locker(&m_itemLock);
    return m_items.contains(uniqueId);
}

ScheduleItem *MainWindow::scheduleItem(const QString &uniqueId) const
{
    QMutexLocker locker(&m_itemLock);
    return m_items.value(uniqueId);
}

int MainWindow::scheduleCount() const
{
    QMutexLocker locker(&m_itemLock);
    return m_items.size();
}

int MainWindow::parkedCount() const
{
    QMutexLocker locker(&m_itemLock);
    return m_parkedItems.size();
}

void MainWindow::replaceAllSchedules(const QJsonArray &list)
{
    {
        QMutexLocker locker(&m_itemLock);
        for (ScheduleItem *item : qAsConst(m_items))
            parkLocked(item);
        m_items.clear();
    }
    QVector<ScheduleItem *> fresh;
    fresh.reserve(list.size());
    for (const QJsonValue &element : list)
        fresh.append(new ScheduleItem(element.toObject()));
    for (ScheduleItem *item : qAsConst(fresh))
        addScheduleItem(item);
}


void MainWindow::removeSchedule(const QString &uniqueId)
{
    QMutexLocker locker(&m_itemLock);
    if (ScheduleItem *item = m_items.take(uniqueId))
        parkLocked(item);
}


void MainWindow::addScheduleItem(ScheduleItem *item)
{
    QMutexLocker locker(&m_itemLock);
    if (m_items.contains(item->uniqueId())) {
        delete item;
        return;
    }
    m_items.insert(item->uniqueId(), item);
    emit signal_gridWidgetItemAdd(item);
}

void MainWindow::updateScheduleItem(const ScheduleItem &item)
{
    QMutexLocker locker(&m_itemLock);
    ScheduleItem *held = m_items.value(item.uniqueId());
    if (!held)
        return;
    held->updateFrom(item);
    emit signal_gridWidgetItemUpdate(held);
}

void MainWindow::parkLocked(ScheduleItem *item)
{
    item->markRemoved();
    emit signal_gridWidgetItemToBeRemoved(item);
    m_parkedItems.append(item);
    // Every reconnection parks the whole table; keeping them all until the window ends would
    // grow without bound. The list lets go of an item once it has handled the removal (a
    // queued receiver has by the time this queued call runs); the editor once it is hidden.
    if (!m_freeingPlanned) {
        m_freeingPlanned = true;
        QMetaObject::invokeMethod(this, [this] { freeUnusedParkedItems(); }, Qt::QueuedConnection);
    }
}

void MainWindow::freeUnusedParkedItems()
{
    QMutexLocker locker(&m_itemLock);
    m_freeingPlanned = false;
    ScheduleItem *inEditor = m_scheduleEditor->isVisible() ? m_editorItem : nullptr;
    QVector<ScheduleItem *> kept;
    for (ScheduleItem *item : qAsConst(m_parkedItems)) {
        if (item == inEditor)
            kept.append(item);
        else
            delete item;
    }
    m_parkedItems = kept;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scheduleEditor && event->type() == QEvent::Hide) {
        m_editorItem = nullptr;
        freeUnusedParkedItems();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::deleteAllItems()
{
    QMutexLocker locker(&m_itemLock);
    qDeleteAll(m_items);
    m_items.clear();
    qDeleteAll(m_parkedItems);
    m_parkedItems.clear();
}
