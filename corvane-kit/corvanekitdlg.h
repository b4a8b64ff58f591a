#pragma once

#include "serviceprogram.h"

#include <QDialog>
#include <memory>

namespace Ui {
class CcorvanekitDlg;
}
class ShownRunner;

// The set-up tool's one window: each button starts the service program beside the tool
// with the switches for its step, the automatic button the whole sequence. It never learns
// whether a step worked; the shown steps let the user read the program's own output, and a
// shown step whose program never began is reported instead of "done".
// Lives for the whole program, on the user-interface thread.
class CcorvanekitDlg : public QDialog
{
    Q_OBJECT

public:
    // toolFolder: the folder of the running tool, which must hold corvane-agent.
    explicit CcorvanekitDlg(const QString &toolFolder, QWidget *parent = nullptr);
    ~CcorvanekitDlg() override;

    QString serviceExePath() const { return m_program.path(); }

    // What the automatic button does; also run at start for --auto=true.
    void startAutoProcess();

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
    // Shows the missing-file box and returns false when the service program is unusable.
    bool checkServiceExe();
    void runServiceCommand(const QStringList &switches, bool show);
    // Starts the shown steps back to back; once each has begun, "done", else one box with
    // the causes of those that did not.
    void runShownSteps(const QList<QStringList> &steps);
    void showDone();
    void showHelp();
    void showAbout();

    std::unique_ptr<Ui::CcorvanekitDlg> ui;
    ServiceProgram m_program;
    ShownRunner *m_shown = nullptr;
};
