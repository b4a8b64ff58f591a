#include "dialogdriver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QtTest>

void clickButton(QAbstractButton *button)
{
    QVERIFY(button);
    // Check and radio boxes take a click on their indicator, at the left.
    const bool indicator = qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button);
    const QPoint at = indicator ? QPoint(qMin(8, button->width() / 2), button->height() / 2)
                                : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

void typeTime(QTimeEdit *edit, const QString &hhmm)
{
    edit->setFocus(Qt::MouseFocusReason);
    // Home is the hour section; a section's text is typed over once it is selected.
    QTest::keyClick(edit, Qt::Key_Home);
    edit->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(edit, hhmm.left(2));
    edit->setSelectedSection(QDateTimeEdit::MinuteSection);
    QTest::keyClicks(edit, hhmm.mid(3, 2));
}

bool showAndWait(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window, 10000);
}
