#include "optiondialogsql.h"
#include "ui_optiondialogsql.h"

#include "enterpressesbutton.h"
#include "mainwindow.h"
#include "mssqlsetting.h"
#include "savefailure.h"
#include "windowslogin.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QString qtFolderDialog(const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(nullptr, QString(), startFolder, QFileDialog::ShowDirsOnly);
}

} // namespace

OptionDialogSql::OptionDialogSql(MainWindow *window, QWidget *parent)
    : SettingsDialogBase(parent)
    , ui(new Ui::OptionDialogSql)
    , m_window(window)
    , m_chooseFolder(qtFolderDialog)
    , m_storedSize(QStringLiteral("SqlOptionDialog/DialogSize"))
{
    ui->setupUi(this);
    pressOnEnterWhenFocused(ui->btnSelectPath);
    pressOnEnterWhenFocused(ui->btnTestConn);
    setWindowTitle(QStringLiteral("数据库设置"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_authType = 1;
    enableLogin(false);
    resize(m_storedSize.isUsable() ? m_storedSize.size() : size());
}

OptionDialogSql::~OptionDialogSql()
{
    saveDialogSize();
    delete ui;
}

void OptionDialogSql::enableLogin(bool enabled)
{
    ui->lineAuthUser->setEnabled(enabled);
    ui->lineAuthPassword->setEnabled(enabled);
}

void OptionDialogSql::on_radioAuthSystem_clicked()
{
    m_authType = 1;
    enableLogin(false);
}

void OptionDialogSql::on_radioAuthSql_clicked()
{
    m_authType = 2;
    enableLogin(true);
}

QString OptionDialogSql::chooserStartFolder() const
{
    // The service makes a missing backup folder, so a typed path may not exist yet: the
    // chooser then opens at the nearest folder above it that does.
    const QString typed = ui->lineLocalPath->text().trimmed();
    if (typed.isEmpty() || QDir::isRelativePath(typed))
        return QString();
    QString folder = QDir::cleanPath(typed);
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return QString();
        folder = parent;
    }
    return folder;
}

void OptionDialogSql::setFolderChooser(FolderChooser chooser)
{
    m_chooseFolder = chooser ? std::move(chooser) : FolderChooser(qtFolderDialog);
}

void OptionDialogSql::on_btnSelectPath_clicked()
{
    const QString folder = m_chooseFolder(chooserStartFolder()).trimmed();
    if (!folder.isEmpty())
        ui->lineLocalPath->setText(folder);
}

void OptionDialogSql::on_btnSaveConfig_clicked()
{
    // The service validates, and the dialog closes once it has kept the record. Only a
    // Windows login is refused here: the service would keep it, and no login could work.
    MsSqlSetting setting;
    setting.instance = ui->lineInstance->text().trimmed();
    setting.port = ui->spinPort->value();
    setting.authType = m_authType;
    setting.authUser = ui->lineAuthUser->text().trimmed();
    setting.authPassword = ui->lineAuthPassword->text().trimmed();
    setting.localPath = ui->lineLocalPath->text().trimmed();
    // A refused user learns first that nothing can be saved at all.
    if (m_authType == 1 && !SaveFailure::serviceRefuses(m_window)) {
        saveStarted(false);
        SaveFailure::show(this, windowsLoginUnavailableText());
        return;
    }
    const bool sent = m_window->requestSaveMsSqlSetting(setting);
    saveStarted(sent);
    if (!sent)
        SaveFailure::showCannotSend(this, m_window);
}

void OptionDialogSql::saveAccepted()
{
    // The schedule editor's list follows the settings now kept.
    m_window->requestDatabaseList();
    accept();
}

void OptionDialogSql::saveRefused(const QString &reason)
{
    SaveFailure::show(this, reason);
}

void OptionDialogSql::showSetting()
{
    const MsSqlSetting *setting = m_window->msSqlSetting();
    if (!setting)
        return;
    ui->lineInstance->setText(setting->instance);
    ui->spinPort->setValue(setting->port);
    ui->lineAuthUser->setText(setting->authUser);
    if (setting->authType == 1) {
        ui->radioAuthSystem->setChecked(true);
        ui->radioAuthSql->setChecked(false);
    } else if (setting->authType == 2) {
        ui->radioAuthSql->setChecked(true);
        ui->radioAuthSystem->setChecked(false);
    }
    // An unknown type is kept and sent back unchanged by the next save.
    m_authType = setting->authType;
    if (m_authType == 1)
        enableLogin(false);
    else if (m_authType == 2)
        enableLogin(true);
    ui->lineAuthPassword->setText(setting->authPassword);
    ui->lineLocalPath->setText(setting->localPath);
}

void OptionDialogSql::resizeEvent(QResizeEvent *event)
{
    SettingsDialogBase::resizeEvent(event);
    saveDialogSize();
}

void OptionDialogSql::saveDialogSize()
{
    m_storedSize.remember(size());
}
