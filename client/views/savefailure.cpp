#include "savefailure.h"

#include "mainwindow.h"
#include "servicerefusalnotice.h"
#include "websocketclient.h"

#include <QMessageBox>

namespace SaveFailure {

void show(QWidget *dialog, const QString &reason)
{
    QMessageBox::warning(dialog, QStringLiteral("保存失败!"), reason, QMessageBox::Ok);
}

bool serviceRefuses(const MainWindow *window)
{
    const WebSocketClient *client = window->client();
    return client && client->isRefused();
}

void showCannotSend(QWidget *dialog, const MainWindow *window)
{
    // Nothing was sent: closing now would lose what the user typed. Trying later helps only a
    // user the service serves.
    if (serviceRefuses(window))
        show(dialog, ServiceRefusalNotice::boxText(window->client()->refusalReason()));
    else
        show(dialog, QStringLiteral("后台服务未连接,请稍后重试!"));
}

} // namespace SaveFailure
