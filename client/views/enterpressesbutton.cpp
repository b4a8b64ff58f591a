/*
 * A key filter, parented to the button it watches, turns a plain Enter on that button into a click
 * and swallows the key, so the press never reaches the dialog's default button.
 */
#include "enterpressesbutton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>

namespace {

// Takes Enter (Return or the keypad's) sent to the button it watches.
class EnterPressesButton : public QObject
{
public:
    explicit EnterPressesButton(QPushButton *button)
        : QObject(button)
        , m_button(button)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_button || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier, which is masked out; Shift+Enter or Ctrl+Enter pass
        // on untouched.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        if (m_button->isEnabled())
            m_button->click();
        // Swallowed even while the button is disabled, so Enter there presses nothing.
        return true;
    }

private:
    QPushButton *m_button;
};

} // namespace

void pressOnEnterWhenFocused(QPushButton *button)
{
    button->installEventFilter(new EnterPressesButton(button));
}
