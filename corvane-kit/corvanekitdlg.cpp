/*
 * Carries out each button of the set-up window. The shown runner, or a chain of hidden runs,
 * starts the service program. A tally made by newTally collects one failure text per step; when
 * the last step reports, it shows "done" or the failures and hands the focus back to an open
 * output box. The automatic button passes the whole sequence to an AutoProcessWorker, which
 * triggers the group-membership check when the install ends and re-enables the buttons when it
 * finishes. An application-wide key filter swallows Enter and Escape and opens the help on
 * Ctrl+F1.
 */
#include "corvanekitdlg.h"

#include "aboutdlg.h"
#include "autoprocessworker.h"
#include "dialogfont.h"
#include "dialogunits.h"
#include "groupmembership.h"
#include "hiddenrun.h"
#include "kitbox.h"
#include "kittexts.h"
#include "programicon.h"
#include "shownrunner.h"
#include "ui_corvanekitdlg.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <memory>

namespace {

// The failures of one button's steps, handed on once the last step has ended.
struct Tally
{
    // Steps still to report; the tally shows the outcome when this reaches zero.
    int left = 0;
    QStringList failures;
};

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
    // The form's geometry is in dialog units; 318 by 227 units is the client size, and the window
    // is fixed to it.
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
    // Only key presses for widgets of this window are filtered; an output box is its own window,
    // so Enter still closes it.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()
        || static_cast<QWidget *>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Swallowed so that Enter and Escape neither press the focused button nor close the
        // dialog.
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
    KitBox::show(this, KitTexts::missingFile().arg(m_program.path()));
    return false;
}

std::function<void(const QString &)> CcorvanekitDlg::newTally(int steps)
{
    auto tally = std::make_shared<Tally>();
    tally->left = steps;
    // Held as a QPointer, so a step that reports after the dialog is gone shows nothing.
    QPointer<CcorvanekitDlg> self(this);
    return [self, tally](const QString &failure) {
        // An empty text means the step went well, and it still counts down; for three steps the
        // box appears on the third call, in whatever order the steps report.
        if (!failure.isEmpty())
            tally->failures << failure;
        if (--tally->left == 0 && self)
            self->showOutcome(tally->failures, KitTexts::done());
    };
}

void CcorvanekitDlg::runShownSteps(const QList<Step> &steps)
{
    if (!m_program.isUsable() || steps.isEmpty())
        return;
    const auto ended = newTally(steps.size());
    for (const Step &step : steps) {
        // All steps are handed to the runner in this loop; the tally, not the order of the starts,
        // decides when the outcome appears.
        m_shown->run(step.switches, [ended, counts = step.counts](const ShownRunner::Report &report) {
            // A step that could not be run reports the runner's own text; otherwise its outcome is
            // judged by the step's rule.
            if (!report.notRun.isEmpty())
                ended(report.notRun);
            else if (report.outcome.failedFor(counts))
                ended(KitTexts::stepFailed().arg(report.command, report.outcome.line()));
            else
                ended(QString());
        });
    }
}

void CcorvanekitDlg::runHiddenSteps(const QList<Step> &steps)
{
    if (!m_program.isUsable() || steps.isEmpty())
        return;
    runHiddenStep(steps, 0, newTally(steps.size()));
}

void CcorvanekitDlg::runHiddenStep(
    const QList<Step> &steps, int index, const std::function<void(const QString &)> &ended)
{
    // One after the other: a resume racing its pause, or a pause racing the start, would leave
    // the service paused.
    if (index >= steps.size())
        return;
    const Step &step = steps.at(index);
    const QString command = m_program.commandLine(step.switches);
    HiddenRun *run = HiddenRun::start(m_program, step.switches);
    if (!run) {
        // A step that fails to start counts as a failure unless its rule is Counts::No, and the
        // chain moves to the next step at once.
        ended(step.counts != StepOutcome::Counts::No ? KitTexts::notStarted().arg(command)
                                                     : QString());
        runHiddenStep(steps, index + 1, ended);
        return;
    }
    connect(run, &HiddenRun::signal_ended, this,
        [this, steps, index, ended, command, counts = step.counts](const StepOutcome &outcome) {
            ended(outcome.failedFor(counts) ? KitTexts::stepFailed().arg(command, outcome.line())
                                            : QString());
            runHiddenStep(steps, index + 1, ended);
        });
}

void CcorvanekitDlg::showOutcome(const QStringList &failures, const QString &doneText)
{
    // Failures are joined by a blank line, giving one paragraph per step.
    KitBox::show(this, failures.isEmpty() ? doneText : failures.join(QStringLiteral("\r\n\r\n")));
    focusOutputBox();
}

void CcorvanekitDlg::focusOutputBox()
{
    // The box closed above hands the focus to this window, where Enter does nothing: the
    // output box left open, the last one shown, takes it.
    QMessageBox *open = nullptr;
    for (QMessageBox *box : findChildren<QMessageBox *>(ShownRunner::outputBoxName())) {
        if (box->isVisible())
            open = box;
    }
    if (!open)
        return;
    open->raise();
    open->activateWindow();
    if (QAbstractButton *ok = open->button(QMessageBox::Ok))
        ok->setFocus(Qt::ActiveWindowFocusReason);
}

void CcorvanekitDlg::setAutoRunning(bool running)
{
    m_autoRunning = running;
    // The form's own buttons; an output box still open keeps its OK.
    for (QPushButton *button : findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly))
        button->setEnabled(!running);
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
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
    // A request made while a sequence runs, or with an unusable program, starts nothing; an
    // unusable program also shows the missing-file box.
    if (m_autoRunning || !checkServiceExe())
        return;
    setAutoRunning(true);
    auto *worker = new AutoProcessWorker(m_program, this);
    // The program can vanish between this check and the worker's own; the buttons then come back
    // and the missing-file box is shown.
    connect(worker, &AutoProcessWorker::signal_serviceExeMissing, this, [this] {
        setAutoRunning(false);
        checkServiceExe();
    });
    // Runs as soon as the install step has ended, before the remaining steps.
    connect(worker, &AutoProcessWorker::signal_installEnded, this,
        [] { GroupMembership::ensureDesktopUserIsMember(); });
    connect(worker, &AutoProcessWorker::signal_finished, this, [this](const QStringList &failures) {
        setAutoRunning(false);
        showOutcome(
            failures, m_startedByDeskRepair ? KitTexts::doneStartDeskAgain() : KitTexts::done());
    });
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
    runShownSteps({ { { QStringLiteral("-i") }, StepOutcome::Counts::Yes } });
    // Runs whatever the install's outcome, which reaches only the tally.
    GroupMembership::ensureDesktopUserIsMember();
}

void CcorvanekitDlg::on_startServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    // Hidden and in order: pause and resume never count as failures, and the run without switches
    // is not counted as failed when the service is already running.
    runHiddenSteps({ { { QStringLiteral("-p") }, StepOutcome::Counts::No },
        { { QStringLiteral("-r") }, StepOutcome::Counts::No },
        { {}, StepOutcome::Counts::UnlessAlreadyRunning } });
}

void CcorvanekitDlg::on_addFirewallRuleButton_clicked()
{
    if (!checkServiceExe())
        return;
    runShownSteps({ { { QStringLiteral("-f") }, StepOutcome::Counts::Yes } });
}

void CcorvanekitDlg::on_uninstallServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    // A stop with nothing to stop leaves nothing in the way of the uninstall.
    runShownSteps({ { { QStringLiteral("-t") }, StepOutcome::Counts::UnlessNothingToStop },
        { { QStringLiteral("-u") }, StepOutcome::Counts::Yes } });
}

void CcorvanekitDlg::on_stopServiceButton_clicked()
{
    if (!checkServiceExe())
        return;
    // Here a stop with nothing to stop is a failure, unlike in the uninstall pair.
    runShownSteps({ { { QStringLiteral("-t") }, StepOutcome::Counts::Yes } });
}
