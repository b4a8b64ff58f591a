// The due-schedule callback in-process, called as the dispatcher calls it: what it does to the
// engine's schedule, the run it starts, the broadcast it sends or holds back, and the
// dispatcher entry it removes. Runs from a temporary copy: the engine keeps its files beside
// the program.

#include "freeport.h"
#include "schedulecallback.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "vantorel.h"
#include "websocketdaemon.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Counts the backup records with trigger 1 for one schedule id, which is how the tests see the run
// the callback started; the count starts at -1, so if selectCount leaves it unset it can never
// match an expected 0 or 1.
qint64 scheduledRuns(const QString &uniqueId)
{
    qint64 count = -1;
    ScheduleRecord::instance()->selectCount(
        QStringLiteral("select count(*) as rows from my_backup_record where \"trigger\" = 1 "
                       "and scheduleId = ?"),
        { uniqueId }, count);
    return count;
}

} // namespace

class TestScheduleCallback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dueScheduleRunsAndBroadcasts_data();
    void dueScheduleRunsAndBroadcasts();
    void stoppedMeanwhileKeepsNoNextTime();
    void unknownIdIsRemovedFromTheDispatcher();

private:
    // Its path goes into CORVANE_SYSTEM_ROOT before the first ScheduleManager::instance() call in
    // initTestCase, so the engine works inside this directory.
    QTemporaryDir systemRoot;
    // One listening daemon serves every case. setActiveDaemon decides whether the callback sees
    // it, and the spies always watch this object.
    std::unique_ptr<WebSocketDaemon> daemon;
};

void TestScheduleCallback::initTestCase()
{
    QVERIFY(systemRoot.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QVERIFY(ScheduleManager::instance());
    daemon = std::make_unique<WebSocketDaemon>(freePort());
    QVERIFY(daemon->isListening());
}

void TestScheduleCallback::cleanupTestCase()
{
    // The active daemon is cleared before the daemon is destroyed, so nothing registered still
    // points at a freed object.
    setActiveDaemon(nullptr);
    daemon.reset();
}

void TestScheduleCallback::dueScheduleRunsAndBroadcasts_data()
{
    QTest::addColumn<bool>("withDaemon");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("broadcasts");
    // A broadcast is expected only when the daemon is active and not paused; each of the other two
    // rows breaks one of those conditions.
    QTest::newRow("running service broadcasts") << true << false << 1;
    QTest::newRow("paused service stays quiet") << true << true << 0;
    QTest::newRow("no daemon (command process or failed listen)") << false << false << 0;
}

void TestScheduleCallback::dueScheduleRunsAndBroadcasts()
{
    QFETCH(bool, withDaemon);
    QFETCH(bool, paused);
    QFETCH(int, broadcasts);

    ScheduleItem item;
    item.setType(1);
    item.setName(QString::fromLatin1(QTest::currentDataTag()));
    item.setParams(QStringLiteral("sales"));
    // A six-field cron expression with seconds first: 02:30:00 every day.
    item.setCronExpress(QStringLiteral("0 30 2 * * ?"));
    item.setRunStatus(true);
    QString uniqueId;
    QVERIFY2(ScheduleManager::instance()->addSchedule(item, uniqueId, true), qPrintable(uniqueId));
    // This value must be overwritten: after the callback, the stored next time has to equal the
    // dispatcher's own next time for the id.
    QVERIFY(ScheduleManager::instance()->setRunNextTime(uniqueId, 123456));

    // Both branches are needed because the daemon is shared: without resume, the paused state from
    // the second row would carry into the third.
    paused ? daemon->pause() : daemon->resume();
    setActiveDaemon(withDaemon ? daemon.get() : nullptr);
    // The spy is made after all setup, so it counts only what the callback broadcasts.
    QSignalSpy spy(daemon.get(), &WebSocketDaemon::signal_broadcastItem2Client);

    ScheduleItem registered;
    QString message;
    QVERIFY(ScheduleManager::instance()->getSchedule(uniqueId, message, registered));
    // With runStatus true, addSchedule registered a dispatcher entry; the callback gets that entry
    // id plus the id as a C string, just as the dispatcher passes them.
    QVERIFY(registered.runEntryId() > 0);
    QCOMPARE(scheduleCallback(int(registered.runEntryId()), uniqueId.toUtf8().constData()), 1);

    QCOMPARE(spy.count(), broadcasts);
    // The signal's first argument carries the unique id of the schedule that ran.
    if (broadcasts)
        QCOMPARE(spy.at(0).at(0).toString(), uniqueId);
    ScheduleItem stored;
    QVERIFY(ScheduleManager::instance()->getSchedule(uniqueId, message, stored));
    // The registration's next due time, as the dispatcher has moved on to it.
    QVERIFY(stored.runNextTime() > 0);
    QCOMPARE(stored.runNextTime(), qint64(GetScheduleNextTime2(uniqueId.toUtf8().constData())));
    // No SQL Server is set up, so the run fails at once, but it is recorded as scheduled.
    QTRY_COMPARE_WITH_TIMEOUT(scheduledRuns(uniqueId), qint64(1), 10000);
    // Removing the schedule keeps later rows and tests from seeing this registration.
    QVERIFY(ScheduleManager::instance()->removeSchedule(uniqueId, message));
}

// A callback already on its way when the schedule was stopped: the stop's "no next time" stays.
void TestScheduleCallback::stoppedMeanwhileKeepsNoNextTime()
{
    setActiveDaemon(nullptr);
    ScheduleItem item;
    item.setType(1);
    item.setName(QStringLiteral("stopped meanwhile"));
    item.setParams(QStringLiteral("sales"));
    item.setCronExpress(QStringLiteral("0 30 2 * * ?"));
    item.setRunStatus(true);
    QString uniqueId, message;
    QVERIFY(ScheduleManager::instance()->addSchedule(item, uniqueId, true));
    ScheduleItem registered;
    QVERIFY(ScheduleManager::instance()->getSchedule(uniqueId, message, registered));
    // The entry id was read before the stop, so the callback arrives with an entry the stop has
    // already dropped.
    QVERIFY(ScheduleManager::instance()->stopSchedule(uniqueId, message));

    QCOMPARE(scheduleCallback(int(registered.runEntryId()), uniqueId.toUtf8().constData()), 1);

    ScheduleItem stored;
    QVERIFY(ScheduleManager::instance()->getSchedule(uniqueId, message, stored));
    // Both stay zero as the stop left them, although the run below is still recorded.
    QCOMPARE(stored.runNextTime(), qint64(0));
    QCOMPARE(stored.runEntryId(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(scheduledRuns(uniqueId), qint64(1), 10000);
    QVERIFY(ScheduleManager::instance()->removeSchedule(uniqueId, message));
}

void TestScheduleCallback::unknownIdIsRemovedFromTheDispatcher()
{
    setActiveDaemon(daemon.get());
    daemon->resume();
    // This registers with the dispatcher directly, so the engine holds no schedule under this id.
    const int handle = AddSchedule("0 30 2 * * ?", "not-held-by-the-engine");
    QVERIFY(handle > 0);
    QSignalSpy spy(daemon.get(), &WebSocketDaemon::signal_broadcastItem2Client);

    QCOMPARE(scheduleCallback(handle, "not-held-by-the-engine"), 1);

    // A next time of zero and an empty expression show that the callback removed the dispatcher
    // entry.
    QCOMPARE(GetScheduleNextTime2("not-held-by-the-engine"), int64_t(0));
    QCOMPARE(QByteArray(GetScheduleExpress(handle)), QByteArray());
    QCOMPARE(spy.count(), 0);
    // Gives any wrongly started run time to be recorded before the count checks that none was.
    QTest::qWait(200);
    QCOMPARE(scheduledRuns(QStringLiteral("not-held-by-the-engine")), qint64(0));
}

QTEST_GUILESS_MAIN(TestScheduleCallback)
#include "tst_schedulecallback.moc"
