/*
 * Builds the upload-server form and fills it from the main window's FtpSetting. On OK it gathers
 * the trimmed fields into a new FtpSetting, which the window sends. saveStarted tells the base
 * whether the record left, and a send failure or the service's refusal is shown through
 * SaveFailure. The dialog size is stored under "FtpOptionDialog/DialogSize" on every resize and on
 * destruction, and restored at construction when usable.
 */
#include "optiondialogftp.h"
#include "ui_optiondialogftp.h"

#include "ftpsetting.h"
#include "mainwindow.h"
#include "savefailure.h"


OptionDialogFtp::OptionDialogFtp(MainWindow *window, QWidget *parent)
    : SettingsDialogBase(parent)
    , ui(new Ui::OptionDialogFtp)
    , m_window(window)
    , m_storedSize(QStringLiteral("FtpOptionDialog/DialogSize"))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("服务器设置"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // With no usable stored size, the dialog keeps the size the form gave it.
    resize(m_storedSize.isUsable() ? m_storedSize.size() : size());
}

OptionDialogFtp::~OptionDialogFtp()
{
    // The final size is stored even when no resize event came after the last one.
    saveState();
    delete ui;
}

void OptionDialogFtp::on_buttonBox_accepted()
{
    // Quotes go from the address and the user name only; a password or a path may hold one.
    FtpSetting setting;
    setting.address = ui->lineEditAddress->text().trimmed().remove(QLatin1Char('\''));
    setting.port = ui->spinBoxPort->value();
    setting.authUser = ui->lineEditUser->text().trimmed().remove(QLatin1Char('\''));
    // A password that begins or ends with spaces loses them here.
    setting.authPassword = ui->lineEditPwd->text().trimmed();
    setting.serverPath = ui->lineEditServerPath->text().trimmed();
    // OK closes the dialog only once the service kept the record (the form leaves accepted()
    // to this slot alone).
    const bool sent = m_window->requestSaveFtpSetting(setting);
    // The base learns whether the record left before any failure message appears.
    saveStarted(sent);
    if (!sent)
        SaveFailure::showCannotSend(this, m_window);
}

void OptionDialogFtp::saveRefused(const QString &reason)
{
    SaveFailure::show(this, reason);
}

void OptionDialogFtp::showSetting()
{
    const FtpSetting *setting = m_window->ftpSetting();
    // When the window holds no copy yet, the form keeps whatever it shows.
    if (!setting)
        return;
    ui->lineEditAddress->setText(setting->address);
    ui->spinBoxPort->setValue(setting->port);
    ui->lineEditUser->setText(setting->authUser);
    ui->lineEditPwd->setText(setting->authPassword);
    ui->lineEditServerPath->setText(setting->serverPath);
}

void OptionDialogFtp::loadState()
{
    uiresize(this, m_storedSize.size());
}

void OptionDialogFtp::saveState()
{
    m_storedSize.remember(size());
}

void OptionDialogFtp::uiresize(QWidget *widget, QSize newSize)
{
    if (!widget)
        return;
    // A negative width or height keeps the current size; for example, QSize() is (-1, -1) and
    // changes nothing.
    widget->resize(newSize.width() < 0 || newSize.height() < 0 ? widget->size() : newSize);
}

void OptionDialogFtp::resizeEvent(QResizeEvent *event)
{
    SettingsDialogBase::resizeEvent(event);
    // Each resize stores the new size, so the dialog opens next time at its last size.
    saveState();
}
