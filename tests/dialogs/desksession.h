#pragma once

#include "agentfixture.h"
#include "daemonclient.h"
#include "modalanswerer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class MainWindow;
class QAction;

// corvane-desk as its main builds it, for the dialog tests: the profile, settings storage,
// preferences and theme singletons, the views' factory, and the main window connected to the
// real agent of the test. Also a local-API client of the test's own, to see what the agent
// stores. GUI thread.
class DeskSession
{
public:
    // The server lists "hr", "sales" and "stock" besides the system databases, which the
    // agent leaves out of its list.
    DeskSession();
    ~DeskSession();

    // Starts the agent with its settings stored, then opens the window and waits until the
    // service's first answers (schedules, database list, both settings) have arrived.
    bool start(QString *error);

    AgentFixture &agent() { return agentFixture; }
    MainWindow *window() const { return mainWindow.get(); }
    // One of the window's actions by object name ("actionNew", "actionMenuAbout", ...).
    QAction *action(const QString &name) const;

    // Sends code with params from the test's own client and returns the payload ("p") of the
    // first frame with that op-code; an empty object after the time-out.
    QJsonObject ask(OperateCode code, const QJsonValue &params = QJsonObject());
    // Runs save with the agent stopped (SIGSTOP: its connections stay open, nothing is
    // answered) and the saves' bound at 1.5 s, until the answerer has closed its boxes; then
    // the agent runs on. Returns how long that took in ms, -1 when no box came.
    qint64 saveWhileTheAgentStalls(const std::function<void()> &save, const ModalAnswerer &answerer);
    // After the agent was restarted: the test's own client connects again.
    bool reopenClient();
    // The agent's schedules (op 100).
    QJsonArray schedules();
    QJsonObject schedule(const QString &name);

private:
    AgentFixture agentFixture;
    DaemonClient client;
    std::unique_ptr<MainWindow> mainWindow;
};
