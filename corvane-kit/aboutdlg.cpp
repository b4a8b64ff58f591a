/*
 * Builds the about box from its form and scales the form through dialog units of the dialog font.
 * It shows the parent's window icon, falling back to the style's computer icon when there is none;
 * OK accepts the dialog.
 */
#include "aboutdlg.h"

#include "dialogfont.h"
#include "dialogunits.h"
#include "ui_aboutdlg.h"

#include <QStyle>

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::CAboutDlg>())
{
    ui->setupUi(this);
    setFont(dialogFont());
    DialogUnits(font()).layOut(this, QSize(170, 62));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    QIcon icon = parent ? parent->windowIcon() : QIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    // Windows draws the program icon at its own size from the given corner.
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize);
    // The label is sized to the style's large-icon metric so that the pixmap fills it exactly.
    ui->iconLabel->resize(side, side);
    ui->iconLabel->setPixmap(icon.pixmap(side, side));
    ui->versionLabel->adjustSize();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::on_okButton_clicked()
{
    accept();
}
