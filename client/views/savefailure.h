#pragma once

#include <QString>

class QWidget;

// The warning of a dialog that could not save: a box over the dialog titled "保存失败!" with
// the reason; the dialog stays open with what was typed. GUI thread.
namespace SaveFailure {

void show(QWidget *dialog, const QString &reason);
// The request was not sent: the service is not connected.
void showNotConnected(QWidget *dialog);

} // namespace SaveFailure
