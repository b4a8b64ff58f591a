/*
 * Sets up the about box from its form, titles it with the version text, shows the contact address
 * and hides the web row; the dialog's size is restored from stored settings when usable and
 * remembered on every resize and at destruction.
 */
#include "dialogabout.h"
#include "ui_dialogabout.h"

DialogAbout::DialogAbout(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogAbout)
    , m_storedSize(QStringLiteral("AboutDialog/DialogSize"))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("%1 %2").arg(QStringLiteral("关于 Corvane"), versionText()));
    // No web address to show: the row keeps only its caption.
    ui->labelWeb->hide();
    ui->lineEditMail->setText(contactAddress());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(m_storedSize.isUsable() ? m_storedSize.size() : size());
}

DialogAbout::~DialogAbout()
{
    m_storedSize.remember(size());
    delete ui;
}

void DialogAbout::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    m_storedSize.remember(size());
}
