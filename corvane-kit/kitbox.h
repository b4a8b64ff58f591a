#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The tool's message boxes: titled after the program, with its icon and its own OK text, and
// never narrower than the window manager needs to draw the whole title beside its buttons (a
// box as narrow as "执行完毕!" shows its title cut to "corv…"). User-interface thread.
namespace KitBox {

// Shows text modally over parent (may be null) and returns when the box is closed.
void show(QWidget *parent, const QString &text, QMessageBox::Icon icon = QMessageBox::NoIcon);

// Makes box at least as wide as its title, drawn in the title bar's font, with room for the
// frame's icon and buttons.
void fitTitle(QMessageBox &box);

} // namespace KitBox
