#include "desksession.h"

#include "deskstart.h"
#include "mainwindow.h"
#include "uniqueid.h"
#include "viewfactory.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000;

void prepareClientOnce()
{
    QCoreApplication::setApplicationName(QStringLiteral("corvane-desk"));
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

QJsonObject DeskSession::ask(int code, const QJsonValue &params)
{
    const int mark = client.texts.size();
    client.send(code, params);
    QElapsedTimer timer;
    timer.start();
    for (int next = mark; timer.elapsed() < kWaitMs;) {
        if (next < client.texts.size()) {
            const QJsonObject frame = parseObject(client.texts.at(next++));
            // Broadcasts of the window's own changes come in between.
            if (frame.value(QLatin1String("o")).toInt() == code && frame.contains(QLatin1String("p")))
                return frame.value(QLatin1String("p")).toObject();
            continue;
        }
        QTest::qWait(5);
    }
    return {};
}

bool DeskSession::reopenClient()
{
    client.close();
    return client.open(quint16(agentFixture.port()), 10000);
}

QJsonArray DeskSession::schedules()
{
    return ask(100).value(QLatin1String("data")).toArray();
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
