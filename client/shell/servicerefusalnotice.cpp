#include "servicerefusalnotice.h"

#include "servicerefusal.h"
#include "websocketclient.h"

#include <QLabel>
#include <QMessageBox>

#include <pwd.h>
#include <unistd.h>

namespace {
const char *const defaultGroup = "corvane";
} // namespace

ServiceRefusalNotice::ServiceRefusalNotice(
    WebSocketClient *client, QLabel *statusLabel, QWidget *window)
    : QObject(window)
    , m_statusLabel(statusLabel)
    , m_window(window)
{
    connect(client, &WebSocketClient::signal_serviceRefused, this, &ServiceRefusalNotice::refused);
    connect(client, &WebSocketClient::signal_statusWebsocketConnect, this,
        [this] { m_statusLabel->setToolTip(QString()); });
}

QString ServiceRefusalNotice::groupIn(const QString &reason)
{
    const QString group = refusedGroupOf(reason);
    return group.isEmpty() ? QString::fromLatin1(defaultGroup) : group;
}

QString ServiceRefusalNotice::currentUserName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

// The service's own reason is English and goes to the log (WebSocketClient); the user reads
// what it means, built from the group it names.
QString ServiceRefusalNotice::toolTipText(const QString &reason)
{
    const QString group = groupIn(reason);
    return QStringLiteral("备份服务拒绝了当前用户 %1: 只有 root 和用户组 %2 的成员可以使用。\n"
                          "请由管理员执行 sudo usermod -aG %2 %1, 下一次连接即可使用。")
        .arg(currentUserName(), group);
}

QString ServiceRefusalNotice::boxText(const QString &reason)
{
    const QString group = groupIn(reason);
    const QString user = currentUserName();
    return QStringLiteral("备份服务拒绝了当前用户 %1 的连接: 只有 root 和用户组 %2 的成员可以使用备份服务。\n\n"
                          "请由管理员执行:\n\n"
                          "    sudo usermod -aG %2 %1\n\n"
                          "无需重新登录: 备份服务在每次连接时读取用户组, corvane-desk 会自动重新连接, "
                          "加入用户组后的下一次连接即可使用。")
        .arg(user, group);
}

void ServiceRefusalNotice::refused(const QString &reason)
{
    m_statusLabel->setToolTip(toolTipText(reason));
    // The client tries again after each pause; the box comes once per run.
    if (m_boxShown)
        return;
    m_boxShown = true;
    m_box = new QMessageBox(QMessageBox::Warning, QStringLiteral("无法使用备份服务"),
        boxText(reason), QMessageBox::Ok, m_window);
    m_box->setObjectName(QStringLiteral("serviceRefusalBox"));
    m_box->setAttribute(Qt::WA_DeleteOnClose);
    m_box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_box->setModal(false);
    m_box->show();
}
