#pragma once

#include <QString>

class MainWindow;
class QWidget;

// The warning of a dialog that could not save: a box over the dialog titled "保存失败!" with
// the reason; the dialog stays open with what was typed. GUI thread.
namespace SaveFailure {

void show(QWidget *dialog, const QString &reason);
// True while the service refuses this user: nothing this user saves can reach it.
bool serviceRefuses(const MainWindow *window);
// The record cannot reach the service: it refuses this user (what the refusal box says: the
// group, and the command that adds the user to it), or it is not connected.
void showCannotSend(QWidget *dialog, const MainWindow *window);

} // namespace SaveFailure
