// The dispatcher on clocks the test sets: what fires when the wall clock is set back or
// forward, and which due time it keeps for the schedule afterwards.

#include "dispatcher.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

using namespace std::chrono;
using vantorel::Dispatcher;
using vantorel::DispatcherClocks;

namespace {

// The test's clocks: the wall clock is set by the test, the steady one only moves forward.
std::mutex clockMutex;
system_clock::time_point wallNow;
steady_clock::time_point steadyNow;

std::atomic<int> fired { 0 };

int countFiring(int, const char *)
{
    ++fired;
    return 1;
}

// Time passes: both clocks move on.
void pass(milliseconds span)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    wallNow += span;
    steadyNow += span;
}

// Someone sets the wall clock.
void setWall(seconds by)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    wallNow += by;
}

std::time_t wallSeconds()
{
    std::lock_guard<std::mutex> lock(clockMutex);
    return system_clock::to_time_t(wallNow);
}

// 2026-03-10 03:00:00 UTC.
constexpr std::time_t kThreeOClock = 1773111600;

} // namespace

class TestDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void setClockFiresEachDueTimeOnce_data();
    void setClockFiresEachDueTimeOnce();
};

void TestDispatcher::initTestCase()
{
    qputenv("TZ", "UTC");
    ::tzset();
}

void TestDispatcher::setClockFiresEachDueTimeOnce_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("setBy"); // seconds the wall clock is set, after the 03:00 firing
    QTest::addColumn<int>("thenPassing"); // seconds looked at one by one afterwards
    QTest::addColumn<int>("firedAfter");
    QTest::addColumn<int>("nextFromThree"); // the due time kept, from 03:00 in seconds

    const int day = 24 * 60 * 60;
    QTest::newRow("a daily time set back 30 s does not fire again")
        << "0 0 3 * * ?" << -30 << 40 << 0 << day;
    QTest::newRow("a daily time set back 10 min does not fire again")
        << "0 0 3 * * ?" << -600 << 5 << 0 << day;
    QTest::newRow("a daily time set back a little under three hours does not fire again")
        << "0 0 3 * * ?" << -(3 * 3600 - 60) << 5 << 0 << day;
    QTest::newRow("a set-back over three hours counts anew: the time falls due again")
        << "0 0 3 * * ?" << -(3 * 3600 + 60) << 5 << 0 << 0;
    QTest::newRow("a frequent schedule set back waits for the times it already fired")
        << "*/5 * * * * ?" << -30 << 29 << 0 << 5;
    QTest::newRow("a frequent schedule set back goes on after its last firing")
        << "*/5 * * * * ?" << -30 << 36 << 1 << 10;
    QTest::newRow("set forward over a hundred times of a frequent schedule fires once")
        << "*/5 * * * * ?" << 600 << 0 << 1 << 605;
    QTest::newRow("set forward past the next daily time fires it once")
        << "0 0 3 * * ?" << day + 60 << 0 << 1 << 2 * day;
    QTest::newRow("a step back under the tolerance changes nothing")
        << "*/5 * * * * ?" << -1 << 3 << 0 << 5;
}

void TestDispatcher::setClockFiresEachDueTimeOnce()
{
    QFETCH(QString, expression);
    QFETCH(int, setBy);
    QFETCH(int, thenPassing);
    QFETCH(int, firedAfter);
    QFETCH(int, nextFromThree);

    {
        std::lock_guard<std::mutex> lock(clockMutex);
        wallNow = system_clock::from_time_t(kThreeOClock - 2);
        steadyNow = steady_clock::time_point(hours(1000));
    }
    fired = 0;
    Dispatcher dispatcher({ [] {
                               std::lock_guard<std::mutex> lock(clockMutex);
                               return wallNow;
                           },
        [] {
            std::lock_guard<std::mutex> lock(clockMutex);
            return steadyNow;
        } });
    dispatcher.setCallback(&countFiring);
    QVERIFY(dispatcher.add(expression.toStdString(), "job") > 0);

    for (int second = 0; second < 2; ++second) {
        dispatcher.poll();
        pass(seconds(1));
    }
    dispatcher.poll();
    QTRY_COMPARE(fired.load(), 1);
    QCOMPARE(wallSeconds(), kThreeOClock);

    pass(milliseconds(500));
    setWall(seconds(setBy));
    dispatcher.poll();
    for (int second = 0; second < thenPassing; ++second) {
        pass(seconds(1));
        dispatcher.poll();
    }
    // Callbacks run on the dispatcher's threads: give a stray one the time to show.
    QTest::qWait(100);
    QTRY_COMPARE(fired.load(), 1 + firedAfter);
    QCOMPARE(dispatcher.nextTime("job"), std::int64_t(kThreeOClock + nextFromThree));
}

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
