/*
 * Builds the desk client and its main window against the test's real agent, with a separate
 * local-API client for checking what the agent stores. Call start before anything else. It
 * prepares the application, starts the agent and stores its settings, connects the test's client
 * to the agent's port, then builds the window and waits for its first answers. ask, schedules and
 * schedule all use that client. saveWhileTheAgentStalls freezes the agent's process while a save
 * runs, then resumes it and restores the save bound.
 */
#include "desksession.h"

#include "deskstart.h"
#include "jsonkeys.h"
#include "mainwindow.h"
#include "pendingsave.h"
#include "uniqueid.h"
#include "viewfactory.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kWaitMs = 30000;

void prepareClientOnce()
{
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
    // The static factory is built on the first call only and lives until the process exits, so it
    // outlives every window made from it.
    static ViewFactory views;
    startDesk(views);
}

} // namespace

DeskSession::DeskSession()
    : agentFixture(AgentFixture::defaultDatabases()
          << TdsDatabase { QStringLiteral("hr"), 6 } << TdsDatabase { QStringLiteral("stock"), 7 })
{
}

DeskSession::~DeskSession()
{
    // Destroys the window first, while the agent fixture and the client it talks to are still
    // alive.
    mainWindow.reset();
}

bool DeskSession::start(QString *error)
{
    prepareClientOnce();
    if (!agentFixture.start(error) || !agentFixture.storeSettings(error))
        return false;
    if (!client.open(quint16(agentFixture.port()), 10000)) {
        *error = QStringLiteral("the test's own client got no connection");
        return false;
    }
    mainWindow = std::make_unique<MainWindow>(nullptr,
        QStringLiteral("tst-dialogs-%1").arg(QCoreApplication::applicationPid()));
    MainWindow *w = mainWindow.get();
    // All three values come from the agent's first answers. The wait of up to 30 s lets a slow
    // agent start without failing the test.
    if (!QTest::qWaitFor([w] { return w->msSqlSetting() && w->ftpSetting() && w->isDatabaseListValid(); },
            kWaitMs)) {
        *error = QStringLiteral("the window got no first answers");
        return false;
    }
    return true;
}

QAction *DeskSession::action(const QString &name) const
{
    return mainWindow->findChild<QAction *>(name);
}

QJsonObject DeskSession::ask(OperateCode code, const QJsonValue &params)
{
    return client.ask(code, params, kWaitMs).value(keyPayload()).toObject();
}

qint64 DeskSession::saveWhileTheAgentStalls(const std::function<void()> &save, const ModalAnswerer &answerer)
{
    const pid_t pid = pid_t(agentFixture.servicePid());
    // SIGSTOP freezes the service without closing its sockets, so the client sees a connection
    // that never answers. Without a pid no stall can be made, hence -1.
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return -1;
    const int bound = PendingSave::boundMs();
    // A short bound makes the no-answer box appear after about 1.5 s. The previous bound is put
    // back below whether or not the box came.
    PendingSave::setBoundMs(1500);
    QElapsedTimer clock;
    clock.start();
    save();
    const bool boxed = QTest::qWaitFor([&] { return answerer.pending() == 0; }, kWaitMs);
    const qint64 waited = clock.elapsed();
    ::kill(pid, SIGCONT);
    PendingSave::setBoundMs(bound);
    // The agent is resumed in both cases. -1 means the answerer still had a box pending after 30
    // s.
    return boxed ? waited : -1;
}

bool DeskSession::reopenClient()
{
    client.close();
    return client.open(quint16(agentFixture.port()), 10000);
}

QJsonArray DeskSession::schedules()
{
    return ask(OperateCode::ScheduleList).value(QLatin1String("data")).toArray();
}

QJsonObject DeskSession::schedule(const QString &name)
{
    const QString id = makeUniqueId(name);
    for (const QJsonValue &value : schedules()) {
        if (value.toObject().value(QLatin1String("uniqueId")).toString() == id)
            return value.toObject();
    }
    return {};
}
