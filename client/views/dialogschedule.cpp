/*
 * Edits one backup schedule for the main window: setNewItem or setEditItem sets m_mode (1 new, 2
 * edit) and loads the form, whose database list merges the window's database names with those the
 * schedule already names. Save checks the fields in order, builds a cron expression and asks the
 * window to send an add or update, then hands the op-code and unique id to saveSent; a failed send
 * or a check that fails is shown through SaveFailure. The answer comes back as saveRefused, and
 * setDatabaseListState enables or disables the form as the window's database list arrives or
 * fails, rebuilding the list when it was built from a failed one.
 */
#include "dialogschedule.h"
#include "ui_dialogschedule.h"

#include "enterpressesbutton.h"
#include "mainwindow.h"
#include "mssqlsetting.h"
#include "mycheckbox2.h"
#include "operatecode.h"
#include "savefailure.h"
#include "scheduleitem.h"
#include "uniqueid.h"
#include "windowslogin.h"

#include <QDebug>
#include <QTime>

#include <set>

namespace {

// Why the editor has no databases to offer: the service's reason (its own text, the driver's
// cause on the next line), headed by the login that cannot work here.
QString databaseListFailureText(const MainWindow *window, const QString &reason)
{
    // An empty reason is replaced by a fixed message; CRLF becomes LF so each line of the driver's
    // cause shows once.
    QString text = reason.isEmpty() ? QStringLiteral("数据库配置未设置!") : reason;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const MsSqlSetting *setting = window->msSqlSetting();
    // Only authType 1 gets the login heading; no setting or another type leaves the reason as it
    // is.
    if (setting && setting->authType == 1)
        text = windowsLoginUnavailableText() + QLatin1Char('\n') + text;
    return text;
}

} // namespace

DialogSchedule::DialogSchedule(MainWindow *window, QWidget *parent)
    : ScheduleEditorBase(parent)
    , ui(new Ui::DialogSchedule)
    , m_window(window)
    , m_storedSize(QStringLiteral("ScheduleDialog/DialogSize"))
{
    ui->setupUi(this);
    pressOnEnterWhenFocused(ui->btnManualExec);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->timeEditExecute->setDisplayFormat(QStringLiteral("HH:mm"));
    // An unusable stored size leaves the form's own size.
    if (m_storedSize.isUsable())
        resize(m_storedSize.size());
}

DialogSchedule::~DialogSchedule()
{
    saveDialogSize();
    delete ui;
}

void DialogSchedule::setNewItem()
{
    m_mode = 1;
    loadItem();
}

void DialogSchedule::setEditItem(ScheduleItem *item)
{
    m_mode = 2;
    // Kept by pointer, not copied: Save copies it later and manual execution reads its unique id.
    m_editItem = item;
    loadItem();
}

void DialogSchedule::loadItem()
{
    QStringList scheduleNames;
    if (m_mode == 2 && m_editItem) {
        setWindowTitle(QStringLiteral("修改备份计划"));
        ui->lineName->setText(m_editItem->name());
        // A schedule's name is its identity.
        ui->lineName->setEnabled(false);
        // checkBoxWeek1 to checkBoxWeek6 are days 1 to 6 and checkBoxWeek7 is day 0; Save writes
        // the same mapping back.
        QCheckBox *weekBoxes[] = { ui->checkBoxWeek1, ui->checkBoxWeek2, ui->checkBoxWeek3,
            ui->checkBoxWeek4, ui->checkBoxWeek5, ui->checkBoxWeek6 };
        for (int day = 1; day <= 6; ++day)
            weekBoxes[day - 1]->setChecked(m_editItem->runsOnWeekday(day));
        ui->checkBoxWeek7->setChecked(m_editItem->runsOnWeekday(0));
        ui->checkBox7zip->setChecked(m_editItem->compress());
        ui->lineRemark->setText(m_editItem->remark());
        ui->btnManualExec->show();
        const QString hashType = m_editItem->hashType().toLower().trimmed();
        if (hashType == QLatin1String("md5"))
            ui->radioButtonMd5->setChecked(true);
        else if (hashType == QLatin1String("sha256"))
            ui->radioButtonSha256->setChecked(true);
        else
            ui->radioButtonHash->setChecked(true);
        // An hour or minute out of range makes an invalid time, which the edit ignores.
        ui->timeEditExecute->setTime(QTime(m_editItem->cronHour(), m_editItem->cronMinute()));
        QString params = m_editItem->params();
        // '|', ';' and ',' all separate names: "a|b; c" becomes "a,b, c", giving a, b and c; empty
        // parts are dropped.
        params.replace(QLatin1Char('|'), QLatin1Char(',')).replace(QLatin1Char(';'), QLatin1Char(','));
        for (const QString &part : params.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
            const QString name = part.trimmed();
            if (!name.isEmpty())
                scheduleNames.append(name);
        }
    } else {
        setWindowTitle(QStringLiteral("新建备份计划"));
        ui->lineName->clear();
        ui->lineName->setEnabled(true);
        for (QCheckBox *box : { ui->checkBoxWeek1, ui->checkBoxWeek2, ui->checkBoxWeek3,
                 ui->checkBoxWeek4, ui->checkBoxWeek5, ui->checkBoxWeek6, ui->checkBoxWeek7,
                 ui->checkBox7zip })
            box->setChecked(false);
        ui->radioButtonHash->setChecked(true);
        ui->lineRemark->clear();
        ui->timeEditExecute->setTime(QTime(0, 0));
        ui->btnManualExec->hide();
    }
    // A new schedule passes no names, so every entry is the window's and none is ticked.
    rebuildDatabaseList(scheduleNames);
    // Read by setDatabaseListState: entries built while the window's list was invalid are rebuilt
    // once a valid list arrives.
    m_entriesFromValidList = m_window->isDatabaseListValid();

    // Loading must not keep the buttons of an earlier failed database list disabled.
    if (m_window->isDatabaseListValid())
        setDatabaseListState(true, QString());
}

void DialogSchedule::rebuildDatabaseList(const QStringList &scheduleNames)
{
    // The sets sort and merge the names: a name both on the server and in the schedule shows once,
    // and the list is in sorted order.
    std::set<QString> serverNames;
    for (const QString &name : m_window->databaseNameList())
        serverNames.insert(name);
    std::set<QString> allNames = serverNames;
    const std::set<QString> ownNames(scheduleNames.begin(), scheduleNames.end());
    allNames.insert(ownNames.begin(), ownNames.end());

    while (ui->listWidget->count() > 0)
        delete ui->listWidget->takeItem(0);
    ui->listWidget->clear();

    for (const QString &name : allNames) {
        auto *item = new QListWidgetItem;
        auto *box = new MyCheckBox2;
        ui->listWidget->addItem(item);
        ui->listWidget->setItemWidget(item, box);
        const bool own = ownNames.count(name) > 0;
        box->setChecked(own);
        box->databaseName = name;
        // A ticked name the server no longer has is shown red, disabled and marked, with
        // databaseAvailable 0 so Save leaves it out; e.g. schedule "a,b" and server "b,c" give a
        // (marked, ticked), b (ticked), c (not ticked).
        if (own && serverNames.count(name) == 0) {
            box->setStyleSheet(QStringLiteral("QCheckBox {color: #FF0000;}"));
            box->databaseAvailable = 0;
            box->setEnabled(false);
            box->setText(QStringLiteral("%1 (%2)").arg(name, QStringLiteral("已删除")));
        } else {
            box->databaseAvailable = 1;
            box->setText(name);
            // Only available boxes are connected; the slot only logs the change.
            connect(box, &QCheckBox::stateChanged, this, &DialogSchedule::checkboxStateChanged);
        }
    }
}

QStringList DialogSchedule::checkedDatabaseNames() const
{
    // Includes ticked unavailable entries, so a rebuild keeps them ticked and enables any the
    // server now has.
    QStringList names;
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        auto *box = qobject_cast<MyCheckBox2 *>(ui->listWidget->itemWidget(ui->listWidget->item(row)));
        if (box && box->isChecked())
            names.append(box->databaseName);
    }
    return names;
}

void DialogSchedule::checkboxStateChanged(int)
{
    if (auto *box = qobject_cast<MyCheckBox2 *>(sender()))
        qDebug().noquote().nospace() << "temp checkbox from: " << box->databaseName
                                     << " val:" << (box->isChecked() ? "true" : "false");
}

void DialogSchedule::refuseSave(const QString &text)
{
    SaveFailure::show(this, text);
}

void DialogSchedule::refuseNotSent()
{
    SaveFailure::showCannotSend(this, m_window);
}

void DialogSchedule::on_btnSaveConfig_clicked()
{
    // A user the service refuses has no database list to pick from: the refusal is the answer,
    // not the first field the form would complain about.
    if (SaveFailure::serviceRefuses(m_window)) {
        refuseNotSent();
        return;
    }
    QStringList databases;
    for (int row = 0; row < ui->listWidget->count(); ++row) {
        auto *box = qobject_cast<MyCheckBox2 *>(ui->listWidget->itemWidget(ui->listWidget->item(row)));
        // Ticked but unavailable databases are left out of the saved params.
        if (box && box->isChecked() && box->databaseAvailable != 0)
            databases.append(box->databaseName);
    }
    if (databases.isEmpty()) {
        refuseSave(QStringLiteral("请选择要备份的数据库名!"));
        return;
    }
    const QString name = ui->lineName->text().trimmed();
    const QString params = databases.join(QLatin1Char(','));
    const QString remark = ui->lineRemark->text().trimmed();
    if (name.isEmpty()) {
        refuseSave(QStringLiteral("名称不能为空!"));
        return;
    }
    if (params.isEmpty()) {
        refuseSave(QStringLiteral("参数不能为空!"));
        return;
    }
    // Built as ",0,1," and trimmed to "0,1"; with no day ticked only "," remains, which the
    // leading trim empties, so the save is refused.
    QString days = QStringLiteral(",");
    if (ui->checkBoxWeek7->isChecked())
        days += QLatin1String("0,");
    const QCheckBox *weekBoxes[] = { ui->checkBoxWeek1, ui->checkBoxWeek2, ui->checkBoxWeek3,
        ui->checkBoxWeek4, ui->checkBoxWeek5, ui->checkBoxWeek6 };
    for (int day = 1; day <= 6; ++day) {
        if (weekBoxes[day - 1]->isChecked())
            days += QString::number(day) + QLatin1Char(',');
    }
    if (days.startsWith(QLatin1Char(',')))
        days.remove(0, 1);
    if (days.endsWith(QLatin1Char(',')))
        days.chop(1);
    if (days.isEmpty()) {
        refuseSave(QStringLiteral("星期不能未选中!"));
        return;
    }
    if (remark.isEmpty()) {
        refuseSave(QStringLiteral("备注不能为空!"));
        return;
    }
    // Neither md5 nor sha256 ticked leaves hashType empty.
    QString hashType;
    if (ui->radioButtonMd5->isChecked())
        hashType = QStringLiteral("md5");
    else if (ui->radioButtonSha256->isChecked())
        hashType = QStringLiteral("sha256");
    const QTime time = ui->timeEditExecute->time();
    // Seconds 0, minute, hour, '?' for the day of the month, '*' for the month, then the days:
    // 02:30 on days 0 and 1 gives "0 30 2 ? * 0,1".
    const QString cronExpress = QStringLiteral("0 %1 %2 ? * %3")
                                    .arg(QString::number(time.minute()), QString::number(time.hour()), days);

    if (m_mode == 1) {
        // Only a new schedule is checked for a taken name; the edit mode keeps the name fixed.
        if (m_window->isScheduleNameTaken(name)) {
            refuseSave(QStringLiteral("名称已存在,请修改名称!"));
            return;
        }
        ScheduleItem item;
        item.setName(name);
        item.setParams(params);
        item.setRemark(remark);
        item.setCronExpress(cronExpress);
        item.setCompress(ui->checkBox7zip->isChecked());
        item.setHashType(hashType);
        if (!m_window->requestAddSchedule(item)) {
            refuseNotSent();
            return;
        }
        // The id is made from the name, as the item itself carries no id before it is added.
        saveSent(int(OperateCode::ScheduleAdd), makeUniqueId(name));
        return;
    }
    // Edit mode with no item sends nothing and shows nothing.
    if (!m_editItem)
        return;
    // The held item is the list's: it takes the new values only when the service accepts them.
    ScheduleItem changed(*m_editItem);
    // The name is not set: it is the schedule's identity and the name field is disabled when
    // editing.
    changed.setParams(params);
    changed.setRemark(remark);
    changed.setCronExpress(cronExpress);
    changed.setCompress(ui->checkBox7zip->isChecked());
    changed.setHashType(hashType);
    if (!m_window->requestUpdateSchedule(changed)) {
        refuseNotSent();
        return;
    }
    saveSent(int(OperateCode::ScheduleUpdate), changed.uniqueId());
}

void DialogSchedule::saveRefused(const QString &reason)
{
    refuseSave(reason);
}

void DialogSchedule::on_btnManualExec_clicked()
{
    // Only an edited schedule can be run; a request that could not be sent is reported by the
    // window.
    if (m_mode == 2 && m_editItem && !m_window->requestExecute(m_editItem->uniqueId()))
        m_window->tellActionNotSent();
}

void DialogSchedule::setDatabaseListState(bool available, const QString &reason)
{
    // Enables both buttons and hides the message once the list is good.
    if (available) {
        // Entries built while the list had failed show every database of the schedule as
        // deleted; a good list must replace them, keeping what is ticked.
        if (!m_entriesFromValidList) {
            rebuildDatabaseList(checkedDatabaseNames());
            m_entriesFromValidList = true;
        }
        ui->labelMessage->hide();
        ui->btnManualExec->setEnabled(true);
        ui->btnSaveConfig->setEnabled(true);
        return;
    }
    // A failed list disables saving and manual execution and shows the reason in red.
    ui->btnManualExec->setEnabled(false);
    ui->btnSaveConfig->setEnabled(false);
    ui->labelMessage->show();
    ui->lineName->setFocus();
    ui->labelMessage->setStyleSheet(QStringLiteral("QLabel {color: #FF0000;}"));
    ui->labelMessage->setText(databaseListFailureText(m_window, reason));
    // The driver's cause may take several lines: the dialog grows until they all show.
    const int needed = layout()->totalHeightForWidth(width());
    // The dialog only grows here; a shorter message never shrinks it.
    if (needed > height())
        resize(width(), needed);
}

void DialogSchedule::resizeEvent(QResizeEvent *event)
{
    ScheduleEditorBase::resizeEvent(event);
    // Saved on each resize as well as at destruction, so the last size is kept however the dialog
    // ends.
    saveDialogSize();
}

void DialogSchedule::saveDialogSize()
{
    m_storedSize.remember(size());
}
