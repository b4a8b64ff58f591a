#pragma once

#include <QApplication>
#include <QFont>

// The dialogs' font: the desktop's user-interface font at 9 points, where Windows uses
// "MS Shell Dlg" 9; the dialog units follow from it.
inline QFont dialogFont()
{
    QFont font = QApplication::font();
    font.setPointSize(9);
    return font;
}
