#include "pagecontrols.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>

namespace {

// Clicks the button for Enter in the watched field; a child of the field. A filter rather than
// returnPressed, which the page number's validator holds back for an empty field.
class EnterClicks : public QObject
{
public:
    EnterClicks(QLineEdit *edit, QAbstractButton *button)
        : QObject(edit)
        , m_button(button)
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        m_button->click();
        return true;
    }

private:
    QAbstractButton *m_button;
};

} // namespace

namespace PageControls {

void placeList(QLayout *grid, QWidget *list, QWidget *placeholder)
{
    list->setFocus();
    grid->addWidget(list);
    placeholder->hide();
}

void setUpPageEdit(QLineEdit *edit)
{
    edit->setMinimumWidth(40);
    edit->setMaximumWidth(50);
    edit->setValidator(new QIntValidator(edit));
}

void enterClicks(QLineEdit *edit, QAbstractButton *button)
{
    new EnterClicks(edit, button);
}

void fillPageSizes(QComboBox *combo)
{
    combo->clear();
    for (const int size : { 20, 50, 100, 200, 500 })
        combo->addItem(QString::number(size), size);
}

} // namespace PageControls
