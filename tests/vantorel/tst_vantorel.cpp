/*
 * Tests the library's exported schedule functions and its dispatcher against the real clock, using
 * one process-wide callback that records every firing. recordFiring is registered in initTestCase
 * and runs on the library's threads, where it appends to a mutex-guarded list. The tests poll that
 * list through firingsOf and waitForFirings, filtering by unique id, so tests that share the one
 * running dispatcher only count their own firings. The dispatcher starts once for the whole run
 * and stops in cleanupTestCase. stopEndsCallbacksAndStartResumes stops and restarts it in between,
 * and the firing tests remove their schedules as they finish.
 */
#include "vantorel.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

// The exported schedule functions and the dispatcher, on the real clock.

namespace {

// One callback call: the handle and id the library passed, the wall-clock time of the call, and
// the calling thread. The tests use these to check timing and that callbacks run off the test
// thread.
struct Firing
{
    int handle;
    std::string uniqueId;
    std::chrono::system_clock::time_point at;
    std::thread::id thread;
};

// Guards firings, which callback threads append to while the test thread reads it.
std::mutex firingsMutex;
std::vector<Firing> firings;
// Written by the test, read on the library's callback threads.
std::atomic<int> slowCallbackSleepMs { 0 };

// Always returns 1. A null id is stored as an empty string, so a comparison against it cannot
// dereference null.
int recordFiring(int handle, const char *uniqueId)
{
    Firing f { handle, uniqueId ? uniqueId : "", std::chrono::system_clock::now(),
        std::this_thread::get_id() };
    {
        std::lock_guard<std::mutex> lock(firingsMutex);
        firings.push_back(f);
    }
    // The sleep comes after the lock is released. Sleeping under the lock would stall every other
    // callback and every firingsOf call for the whole delay.
    if (f.uniqueId == "slow")
        std::this_thread::sleep_for(std::chrono::milliseconds(slowCallbackSleepMs.load()));
    return 1;
}

// Copies the matching firings under the lock, so the caller works on a snapshot while callbacks
// keep appending.
std::vector<Firing> firingsOf(const std::string &uniqueId)
{
    std::lock_guard<std::mutex> lock(firingsMutex);
    std::vector<Firing> out;
    for (const Firing &f : firings)
        if (f.uniqueId == uniqueId)
            out.push_back(f);
    return out;
}

// Polls every 20 ms until count firings exist for the id or timeoutMs has passed. The result is
// checked once more, so a firing recorded during the last sleep still counts.
bool waitForFirings(const std::string &uniqueId, std::size_t count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (firingsOf(uniqueId).size() < count && timer.elapsed() < timeoutMs)
        QTest::qSleep(20);
    return firingsOf(uniqueId).size() >= count;
}

} // namespace

class TestVantorel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void acceptsValidExpressions_data();
    void acceptsValidExpressions();
    void rejectsInvalidExpressions_data();
    void rejectsInvalidExpressions();
    void registrationBookkeeping();
    void firesEveryTwoSecondsOnTime();
    void slowCallbackDoesNotHoldUpOthers();
    void removedScheduleFiresNoMore();
    void stopEndsCallbacksAndStartResumes();
    void refusesUnsafeUploads_data();
    void refusesUnsafeUploads();

private:
    QTemporaryDir root;
};

void TestVantorel::initTestCase()
{
    QVERIFY(root.isValid());
    // Points CORVANE_SYSTEM_ROOT at the temporary directory before the dispatcher starts or any
    // schedule is added.
    qputenv("CORVANE_SYSTEM_ROOT", root.path().toUtf8());
    // The callback is set before the start, so the first dispatched firing is already recorded.
    QCOMPARE(SetScheduleCallback(recordFiring), 1);
    QCOMPARE(StartDispatchSchedule(), 1);
    QCOMPARE(StartDispatchSchedule(), 1); // a second start is harmless
}

void TestVantorel::cleanupTestCase()
{
    StopDispatchSchedule();
}

void TestVantorel::acceptsValidExpressions_data()
{
    QTest::addColumn<QByteArray>("expression");
    QTest::newRow("client form, two days") << QByteArray("0 5 8 ? * 1,3");
    QTest::newRow("client form, every day") << QByteArray("0 0 0 ? * 0,1,2,3,4,5,6");
    QTest::newRow("every two seconds") << QByteArray("*/2 * * * * ?");
    QTest::newRow("office hours") << QByteArray("0 0/30 9-17 ? * 1-5");
    QTest::newRow("leap day") << QByteArray("0 0 12 29 2 ?");
    // Leading and trailing blanks, runs of spaces and tabs all count as field separators.
    QTest::newRow("blanks around and tabs between") << QByteArray("  0\t0 0 * *  ?  ");
}

void TestVantorel::acceptsValidExpressions()
{
    QFETCH(QByteArray, expression);
    QCOMPARE(ParseScheduleExpress(expression.constData()), 1);
}

void TestVantorel::rejectsInvalidExpressions_data()
{
    QTest::addColumn<QByteArray>("expression");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blanks only") << QByteArray("   ");
    QTest::newRow("five fields") << QByteArray("0 5 8 ? *");
    QTest::newRow("seven fields") << QByteArray("0 0 0 ? * 1 2024");
    QTest::newRow("second 60") << QByteArray("60 0 0 ? * *");
    QTest::newRow("minute 60") << QByteArray("0 60 0 * * ?");
    QTest::newRow("hour 24") << QByteArray("0 0 24 * * ?");
    QTest::newRow("day of month 0") << QByteArray("0 0 0 0 * ?");
    QTest::newRow("day of month 32") << QByteArray("0 0 0 32 * ?");
    QTest::newRow("month 13") << QByteArray("0 0 0 ? 13 *");
    QTest::newRow("day of week 7") << QByteArray("0 0 0 ? * 7");
    QTest::newRow("negative number") << QByteArray("-1 0 0 * * ?");
    QTest::newRow("open range") << QByteArray("0 0 0 ? * 1-");
    QTest::newRow("backward range") << QByteArray("0 0 0 ? * 5-1");
    QTest::newRow("empty list item") << QByteArray("0 0 0 ? * 1,,2");
    QTest::newRow("leading comma") << QByteArray("0 0 0 ? * ,1");
    QTest::newRow("trailing comma") << QByteArray("0 0 0 ? * 1,");
    QTest::newRow("step 0") << QByteArray("*/0 * * * * ?");
    QTest::newRow("question mark outside the day fields") << QByteArray("? * * * * *");
    QTest::newRow("day names") << QByteArray("0 0 0 ? * MON");
    QTest::newRow("garbage") << QByteArray("a b c d e f");
    QTest::newRow("shell text") << QByteArray("0 0 0 ? * 1;rm");
    // Every field is in range, but no date matches, so the expression is rejected.
    QTest::newRow("30 February never falls due") << QByteArray("0 0 0 30 2 ?");
}

void TestVantorel::rejectsInvalidExpressions()
{
    QFETCH(QByteArray, expression);
    QCOMPARE(ParseScheduleExpress(expression.constData()), 0);
    // A rejected expression must also fail to register and must leave no entry under "rejected",
    // which makes the next-time lookup 0.
    QCOMPARE(AddSchedule(expression.constData(), "rejected"), 0);
    QCOMPARE(GetScheduleNextTime2("rejected"), int64_t(0));
}

void TestVantorel::registrationBookkeeping()
{
    QCOMPARE(ParseScheduleExpress(nullptr), 0);
    QCOMPARE(AddSchedule("0 5 8 ? * 1,3", nullptr), 0);
    QCOMPARE(AddSchedule("0 5 8 ? * 1,3", ""), 0);

    // "0 5 8 ? * 1,3" falls due at 08:05:00 on two weekdays, so the next time lies within a week.
    // Read back through QDateTime as local time, it shows 08:05.
    const int first = AddSchedule("0 5 8 ? * 1,3", "book-a");
    QVERIFY(first > 0);
    QCOMPARE(QByteArray(GetScheduleExpress(first)), QByteArray("0 5 8 ? * 1,3"));
    const int64_t next = GetScheduleNextTime2("book-a");
    QVERIFY(next > std::time(nullptr));
    QVERIFY(next <= std::time(nullptr) + 7 * 86400);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(next).time(), QTime(8, 5));

    // Registering the id again replaces the old registration and its handle.
    const int second = AddSchedule("0 0 1 * * ?", "book-a");
    // The replacement gets a new, larger handle, and the old handle no longer resolves or removes.
    QVERIFY(second > first);
    QCOMPARE(QByteArray(GetScheduleExpress(first)), QByteArray());
    QCOMPARE(RemoveSchedule(first), 0);
    QCOMPARE(QDateTime::fromSecsSinceEpoch(GetScheduleNextTime2("book-a")).time(), QTime(1, 0));

    QCOMPARE(RemoveSchedule(second), 1);
    QCOMPARE(RemoveSchedule(second), 0);
    QCOMPARE(GetScheduleNextTime2("book-a"), int64_t(0));
    // Removing by handle also cleared the id, so removal by id finds nothing.
    QCOMPARE(RemoveSchedule2("book-a"), 0);

    // Handles are never given twice, also after removal.
    const int third = AddSchedule("0 0 1 * * ?", "book-b");
    QVERIFY(third > second);
    QCOMPARE(RemoveSchedule2("book-b"), 1);
    QCOMPARE(QByteArray(GetScheduleExpress(third)), QByteArray());
    QCOMPARE(QByteArray(GetScheduleExpress(-5)), QByteArray());
}

void TestVantorel::firesEveryTwoSecondsOnTime()
{
    const int handle = AddSchedule("*/2 * * * * ?", "two");
    QVERIFY(handle > 0);
    const int64_t announced = GetScheduleNextTime2("two");
    const std::time_t now = std::time(nullptr);
    // The next due time is the next even second after now. With now 101 it is 102; with now 100 it
    // is also 102, which is now + 2.
    QVERIFY(announced > now && announced <= now + 2);
    QCOMPARE(announced % 2, int64_t(0));

    QVERIFY(waitForFirings("two", 3, 8000));
    RemoveSchedule(handle);
    const std::vector<Firing> fired = firingsOf("two");
    for (std::size_t i = 0; i < 3; ++i) {
        QCOMPARE(fired[i].handle, handle);
        QVERIFY(fired[i].thread != std::this_thread::get_id());
        // Firing i is due at announced + 2i. With announced 1000 these are 1000, 1002 and 1004.
        // Each must arrive no earlier than that and under 900 ms later.
        const auto due = std::chrono::system_clock::from_time_t(announced + 2 * int64_t(i));
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(fired[i].at - due);
        QVERIFY2(late.count() >= 0 && late.count() < 900,
            qPrintable(QStringLiteral("firing %1 off by %2 ms").arg(i).arg(late.count())));
    }
}

void TestVantorel::slowCallbackDoesNotHoldUpOthers()
{
    // Each slow firing blocks for 5 s, several one-second periods. The quick schedule must still
    // gain two firings within 4 s of the first slow one.
    slowCallbackSleepMs = 5000;
    const int slow = AddSchedule("* * * * * ?", "slow");
    const int quick = AddSchedule("* * * * * ?", "quick");
    QVERIFY(waitForFirings("slow", 1, 3000));
    // The slow callback now blocks its thread; the other keeps its pace meanwhile.
    const std::size_t before = firingsOf("quick").size();
    QVERIFY(waitForFirings("quick", before + 2, 4000));
    RemoveSchedule(slow);
    RemoveSchedule(quick);
    // Reset so that later tests, or a later "slow" firing still queued, do not block.
    slowCallbackSleepMs = 0;
}

void TestVantorel::removedScheduleFiresNoMore()
{
    const int handle = AddSchedule("* * * * * ?", "gone");
    QVERIFY(waitForFirings("gone", 1, 3000));
    QCOMPARE(RemoveSchedule2("gone"), 1);
    const std::size_t count = firingsOf("gone").size();
    // 2.5 s spans at least two periods of the every-second schedule, so a leftover firing would
    // show up.
    QTest::qSleep(2500);
    QCOMPARE(firingsOf("gone").size(), count);
    QCOMPARE(GetScheduleNextTime2("gone"), int64_t(0));
    QCOMPARE(RemoveSchedule(handle), 0);
}

void TestVantorel::stopEndsCallbacksAndStartResumes()
{
    const int handle = AddSchedule("* * * * * ?", "stop");
    QVERIFY(waitForFirings("stop", 1, 3000));
    QCOMPARE(StopDispatchSchedule(), 1);
    const std::size_t count = firingsOf("stop").size();
    // Over two seconds with the dispatcher stopped. The registration stays and keeps a next time,
    // which the check below relies on.
    QTest::qSleep(2200);
    QCOMPARE(firingsOf("stop").size(), count);
    QVERIFY(GetScheduleNextTime2("stop") > 0); // still registered

    // Restarting resumes dispatch for schedules that are still registered, without adding them
    // again.
    QCOMPARE(StartDispatchSchedule(), 1);
    QVERIFY(waitForFirings("stop", count + 1, 3000));
    RemoveSchedule(handle);
}

void TestVantorel::refusesUnsafeUploads_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("remotePath");
    QTest::addColumn<QByteArray>("localPath");
    // A null QByteArray is passed as nullptr below, not as an empty string. The same holds for the
    // "no local file" row.
    QTest::newRow("no host") << QByteArray() << QByteArray("/a/f.bak") << QByteArray("/tmp/f");
    QTest::newRow("host naming a user")
        << QByteArray("user@127.0.0.1:21") << QByteArray("/a/f.bak") << QByteArray("/tmp/f");
    QTest::newRow("host with a path")
        << QByteArray("127.0.0.1:21/x") << QByteArray("/a/f.bak") << QByteArray("/tmp/f");
    QTest::newRow("port not a number")
        << QByteArray("127.0.0.1:ftp") << QByteArray("/a/f.bak") << QByteArray("/tmp/f");
    QTest::newRow("unclosed IPv6 bracket")
        << QByteArray("[::1:21") << QByteArray("/a/f.bak") << QByteArray("/tmp/f");
    // The CR LF inside the remote path must cause a refusal.
    QTest::newRow("FTP command smuggled in the path")
        << QByteArray("127.0.0.1:21") << QByteArray("/a/f.bak\r\nDELE x") << QByteArray("/tmp/f");
    QTest::newRow("no file name") << QByteArray("127.0.0.1:21") << QByteArray("//")
                                  << QByteArray("/tmp/f");
    QTest::newRow("no local file")
        << QByteArray("127.0.0.1:21") << QByteArray("/a/f.bak") << QByteArray();
}

void TestVantorel::refusesUnsafeUploads()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, remotePath);
    QFETCH(QByteArray, localPath);
    // Every row must be refused with 0. The remaining arguments are fixed, so each row differs
    // only in the field it names.
    QCOMPARE(
        AddUpload2(host.isNull() ? nullptr : host.constData(), "u", "p", remotePath.constData(),
            localPath.isNull() ? nullptr : localPath.constData(), "id", 1, "db", 30),
        0);
}

// Runs without a GUI. The moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestVantorel)
#include "tst_vantorel.moc"
