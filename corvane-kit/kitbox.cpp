#include "kitbox.h"

#include "kittexts.h"
#include "programicon.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace KitBox {

void show(QWidget *parent, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, KitTexts::boxTitle(), KitTexts::forDisplay(text), QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(KitTexts::ok());
    // A box without a parent, as before the dialog exists, would have no icon of its own.
    box.setWindowIcon(programIcon());
    fitTitle(box);
    box.exec();
}

void fitTitle(QMessageBox &box)
{
    // The window manager's font is unknown here: the application's, bold, is as wide as the
    // common ones. A title bar holds the icon and three buttons about as wide as it is high.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + metrics.height() / 2;
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 5 * barHeight;
    // QMessageBox fixes its own size from its layout when it is shown: a spacer across the
    // layout is the width it keeps.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (grid)
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace KitBox
