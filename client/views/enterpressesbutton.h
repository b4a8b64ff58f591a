#pragma once

class QPushButton;

// Makes Enter on a focused button press that button. A dialog's other buttons are not
// auto-default, so that Enter in any field presses the dialog's default (保存) and never
// chooses a folder or runs a schedule; without this, Enter on such a button pressed the default
// too, and the dialog closed as if the button had done its work. The filter lives as long as
// the button. Main thread.
void pressOnEnterWhenFocused(QPushButton *button);
