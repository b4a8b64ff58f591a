#pragma once

#include "serviceprogram.h"
#include "stepoutcome.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class CcorvanekitDlg;
}
class ShownRunner;

// The set-up tool's one window: each button starts the service program beside the tool
// with the switches for its step, the automatic button the whole sequence. Once a button's
// steps have ended it says "done", or names each step that failed with the program's own line
// (a step that never began, or whose end is unknown, is named too). While the automatic
// sequence runs the buttons are disabled and the cursor is busy.
// Lives for the whole program, on the user-interface thread.
class CcorvanekitDlg : public QDialog
{
    Q_OBJECT

public:
    // toolFolder: the folder of the running tool, which must hold corvane-agent.
    explicit CcorvanekitDlg(const QString &toolFolder, QWidget *parent = nullptr);
    ~CcorvanekitDlg() override;

    QString serviceExePath() const { return m_program.path(); }

    // What the automatic button does; also run at start for --auto=true. Does nothing while a
    // sequence runs.
    void startAutoProcess();
    bool isAutoProcessRunning() const { return m_autoRunning; }
    // The tool was started by corvane-desk's repair at its start, which ended corvane-desk:
    // the automatic sequence's "done" then says to start it again.
    void setStartedByDeskRepair(bool started) { m_startedByDeskRepair = started; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void on_autoProcessButton_clicked();
    void on_installServiceButton_clicked();
    void on_startServiceButton_clicked();
    void on_addFirewallRuleButton_clicked();
    void on_uninstallServiceButton_clicked();
    void on_stopServiceButton_clicked();

private:
    // One run of the service program for a button, and how the button takes its failure.
    struct Step
    {
        QStringList switches;
        StepOutcome::Counts counts;
    };

    // Shows the missing-file box and returns false when the service program is unusable.
    bool checkServiceExe();
    // Start the steps, shown (back to back) or hidden (each once the one before has ended);
    // once all have ended, "done", else one box with the failures.
    void runShownSteps(const QList<Step> &steps);
    void runHiddenSteps(const QList<Step> &steps);
    // Starts hidden step index of steps, and the next one once it has ended.
    void runHiddenStep(
        const QList<Step> &steps, int index, const std::function<void(const QString &)> &ended);
    // Called once per step with its failure (empty when it went well); after the last call
    // it shows the outcome, unless the dialog is gone.
    std::function<void(const QString &failure)> newTally(int steps);
    // "done" (doneText), or the failures; then the output box of a shown step that is still
    // open, if any, has the focus again, so that Enter closes it.
    void showOutcome(const QStringList &failures, const QString &doneText);
    void focusOutputBox();
    void setAutoRunning(bool running);
    void showHelp();
    void showAbout();

    std::unique_ptr<Ui::CcorvanekitDlg> ui;
    ServiceProgram m_program;
    ShownRunner *m_shown = nullptr;
    bool m_autoRunning = false;
    bool m_startedByDeskRepair = false;
};
