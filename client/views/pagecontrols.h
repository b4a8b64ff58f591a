#pragma once

class QAbstractButton;
class QComboBox;
class QLayout;
class QLineEdit;
class QWidget;

// Set-up shared by the log and record pages' forms. GUI thread.
namespace PageControls {

// Puts list into the page's grid layout in place of the form's placeholder, with the focus.
void placeList(QLayout *grid, QWidget *list, QWidget *placeholder);
// The page-number box: 40 to 50 pixels wide, integers only.
void setUpPageEdit(QLineEdit *edit);
// Enter (or Return) in edit clicks button, whatever the text: the keyword runs "查询", the page
// number "go".
void enterClicks(QLineEdit *edit, QAbstractButton *button);
// "20" to "500", each with its number as item data. The first entry becomes current, which
// runs the page's page-size handler.
void fillPageSizes(QComboBox *combo);

} // namespace PageControls
