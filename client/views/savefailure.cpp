#include "savefailure.h"

#include "mainwindow.h"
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
    // Nothing was sent: closing now would lose what the user typed.
    show(dialog, window->notSentReason());
}

} // namespace SaveFailure
