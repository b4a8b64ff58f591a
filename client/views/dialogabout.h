#pragma once

#include "storeddialogsize.h"

#include <QDialog>

namespace Ui {
class DialogAbout;
}

// corvane-desk's about box: what the program is, its version in the title and a contact
// address. No actions of its own. Made once, hidden, by the main window, which owns it and
// shows it modelessly. GUI thread.
class DialogAbout : public QDialog
{
    Q_OBJECT

public:
    explicit DialogAbout(QWidget *parent);
    ~DialogAbout() override;

    static QString versionText() { return QStringLiteral("0.0.0.1"); }
    static QString contactAddress() { return QStringLiteral("support@example.com"); }

    // For the tests: the form's controls.
    Ui::DialogAbout *form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::DialogAbout *ui;
    StoredDialogSize m_storedSize;
};
