#include "pagecontrols.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLayout>
#include <QLineEdit>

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

void fillPageSizes(QComboBox *combo)
{
    combo->clear();
    for (const int size : { 20, 50, 100, 200, 500 })
        combo->addItem(QString::number(size), size);
}

} // namespace PageControls
