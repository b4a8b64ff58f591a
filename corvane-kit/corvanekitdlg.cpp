#include "corvanekitdlg.h"

#include "aboutdlg.h"
#include "autoprocessworker.h"
#include "dialogfont.h"
#include "dialogunits.h"
#include "groupmembership.h"
#include "kittexts.h"
#include "shownrunner.h"
#include "ui_corvanekitdlg.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

// The icon's resource sits in a static library: naming it here keeps the linker from
// dropping it.
static QIcon programIcon()
{
#ifdef CORVANE_KIT_ICON
    Q_INIT_RESOURCE(kit_icons);
    return QIcon(QStringLiteral(":/icons/nimbrel.png"));
#else
    return QApplication::windowIcon();
#endif
}

namespace {

void showBox(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, KitTexts::boxTitle(), KitTexts::forDisplay(text),
        QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(KitTexts::ok());
    box.exec();
}

} // namespace

CcorvanekitDlg::CcorvanekitDlg(const QString &toolFolder, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::CcorvanekitDlg>())
    , m_program(toolFolder)
{
    ui->setupUi(this);
    setFont(dialogFont());
    // Windows draws a group's title on its frame line, half a line below the box's top; the
    // template's positions count on it.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; padding: 0 2px; }"));
    DialogUnits(font()).layOut(this, QSize(318, 227));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);
    setWindowIcon(programIcon());
    ui->helpGroup->hide();
    ui->helpEdit->hide();
    ui->helpEdit->setPlainText(KitTexts::helpLines().join(QLatin1Char('\n')));
    m_shown = new ShownRunner(m_program, this);
    // Keys reach the focused button before the dialog; filtering them for the whole
    // application sees them first, as the dialog's message loop did.
    qApp->installEventFilter(this);
}

CcorvanekitDlg::~CcorvanekitDlg() = default;

bool CcorvanekitDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()
        || static_cast<QWidget *>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    case Qt::Key_F1:
        if (key->modifiers() & Qt::ControlModifier) {
            showHelp();
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void CcorvanekitDlg::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction *about = menu.addAction(KitTexts::aboutEntry());
    if (menu.exec(event->globalPos()) == about)
        showAbout();
}

bool CcorvanekitDlg::checkServiceExe()
{
    if (m_program.isUsable())
        return true;
    showBox(this, KitTexts::missingFile().arg(m_program.path()));
    return false;
}

void CcorvanekitDlg::runServiceCommand(const QStringList &switches, bool show)
{
    if (!m_program.isUsable())
        return;
    if (show)
        runShownSteps({ switches });
    else
        m_program.startHidden(switches);
}

void CcorvanekitDlg::runShownSteps(const QList<QStringList> &steps)
{
    if (!m_program.isUsable() || steps.isEmpty())
        return;
    struct Outcome
    {
        int left = 0;
        QStringList causes;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->left = steps.size();
    QPointer<CcorvanekitDlg> self(this);
    for (const QStringList &switches : steps) {
        m_shown->run(switches, [self, outcome](const QString &cause) {
            if (!cause.isEmpty())
                outcome->causes << cause;
            if (--outcome->left > 0 || !self)
                return;
            if (outcome->causes.isEmpty())
                self->showDone();
            else
                showBox(self, outcome->causes.join(QStringLiteral("\r\n")));
        });
    }
}

void CcorvanekitDlg::showDone()
{
    showBox(this, KitTexts::done());
}

void CcorvanekitDlg::showHelp()
{
    ui->helpGroup->show();
    ui->helpEdit->show();
}

void CcorvanekitDlg::showAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CcorvanekitDlg::startAutoProcess()
{
    if (!checkServiceExe())
        return;
    auto *worker = new AutoProcessWorker(m_program, this);
    connect(
        worker, &AutoProcessWorker::signal_serviceExeMissing, this, [this] { checkServiceExe(); });
    connect(worker, &AutoProcessWorker::signal_installEnded, this,
        [] { GroupMembership::ensureDesktopUserIsMember(); });
    connect(worker, &AutoProcessWorker::signal_finished, this, &CcorvanekitDlg::showDone);
    worker->start();
}

void CcorvanekitDlg::on_autoProcessButton_clicked()
{
    startAutoProcess();
}

void CcorvanekitDlg::on_installServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    runShownSteps({ { QStringLiteral("-i") } });
    GroupMembership::ensureDesktopUserIsMember();
}

void CcorvanekitDlg::on_startServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    runServiceCommand({ QStringLiteral("-p") }, false);
    runServiceCommand({ QStringLiteral("-r") }, false);
    runServiceCommand({}, false);
    showDone();
}

void CcorvanekitDlg::on_addFirewallRuleButton_clicked()
{
    if (!checkServiceExe())
        return;
    runShownSteps({ { QStringLiteral("-f") } });
}

void CcorvanekitDlg::on_uninstallServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    runShownSteps({ { QStringLiteral("-t") }, { QStringLiteral("-u") } });
}

void CcorvanekitDlg::on_stopServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    runShownSteps({ { QStringLiteral("-t") } });
}
