#pragma once

#include <QString>

class QAbstractButton;
class QLineEdit;
class QTimeEdit;
class QWidget;

// Input as a user gives it, for the dialog tests: clicks at the control's own hit area and
// typed text. GUI thread.

// Clicks a push button, check box or radio button where the user would.
void clickButton(QAbstractButton *button);
// Replaces the text of a line edit by typing: click, select all, type.
void typeInto(QLineEdit *edit, const QString &text);
// Types "hh:mm" into a time edit, one section after the other.
void typeTime(QTimeEdit *edit, const QString &hhmm);
// Shows the window and waits until it is on screen.
bool showAndWait(QWidget *window);
