#include "savefailure.h"

#include <QMessageBox>

namespace SaveFailure {

void show(QWidget *dialog, const QString &reason)
{
    QMessageBox::warning(dialog, QStringLiteral("保存失败!"), reason, QMessageBox::Ok);
}

void showNotConnected(QWidget *dialog)
{
    // Nothing was sent: closing now would lose what the user typed.
    show(dialog, QStringLiteral("后台服务未连接,请稍后重试!"));
}

} // namespace SaveFailure
