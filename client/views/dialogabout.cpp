#include "dialogabout.h"
#include "ui_dialogabout.h"

DialogAbout::DialogAbout(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogAbout)
    , storedSize(QStringLiteral("AboutDialog/DialogSize"))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("%1 %2").arg(QStringLiteral("关于 Corvane"), versionText()));
    // No web address to show: the row keeps only its caption.
    ui->labelWeb->hide();
    ui->lineEditMail->setText(contactAddress());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(storedSize.isUsable() ? storedSize.size() : size());
}

DialogAbout::~DialogAbout()
{
    storedSize.remember(size());
    delete ui;
}

void DialogAbout::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    storedSize.remember(size());
}
