// The bound on compressions at once, on its own: slots held, waiters served in the order they
// asked and never more holders than slots, with real threads. Plain C++ compiled into the test,
// so that the ThreadSanitizer run sees every lock it takes (the backup runs that wait for a
// slot: tests/backuprun/tst_compressionwaits).

#include "compressionslots.h"
#include "spinfor.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class TestCompressionSlots : public QObject
{
    Q_OBJECT

private slots:
    void allSlotsCanBeHeldAndTheNextWaits_data();
    void allSlotsCanBeHeldAndTheNextWaits();
    void waitersAreServedInTheOrderTheyAsked();
    void manyThreadsNeverExceedTheCapacity_data();
    void manyThreadsNeverExceedTheCapacity();
};

void TestCompressionSlots::allSlotsCanBeHeldAndTheNextWaits_data()
{
    QTest::addColumn<int>("capacity");
    QTest::newRow("one slot") << 1;
    QTest::newRow("four slots") << 4;
    QTest::newRow("no slot asked for still gives one") << 0;
}

void TestCompressionSlots::allSlotsCanBeHeldAndTheNextWaits()
{
    QFETCH(int, capacity);
    CompressionSlots pool(capacity);
    const int held = qMax(1, capacity);
    QCOMPARE(pool.capacity(), held);
    for (int i = 0; i < held; ++i)
        pool.acquire();
    QCOMPARE(pool.busy(), held);

    std::atomic<bool> got { false };
    std::thread late([&] {
        const CompressionSlot slot(pool);
        got = true;
    });
    QVERIFY(spinFor([&] { return pool.waiting() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!got);
    pool.release();
    late.join();
    QVERIFY(got);
    QCOMPARE(pool.busy(), held - 1);
    QCOMPARE(pool.waiting(), 0);
    for (int i = 1; i < held; ++i)
        pool.release();
    QCOMPARE(pool.busy(), 0);
}

void TestCompressionSlots::waitersAreServedInTheOrderTheyAsked()
{
    CompressionSlots pool(1);
    pool.acquire();
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            const CompressionSlot slot(pool);
            const std::lock_guard<std::mutex> lock(orderLock);
            order.push_back(i);
        });
        // The next thread asks only after this one has taken its place in the queue.
        QVERIFY(spinFor([&] { return pool.waiting() == i + 1; }));
    }
    pool.release();
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(order, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
}

void TestCompressionSlots::manyThreadsNeverExceedTheCapacity_data()
{
    QTest::addColumn<int>("capacity");
    QTest::newRow("one slot") << 1;
    QTest::newRow("three slots") << 3;
}

void TestCompressionSlots::manyThreadsNeverExceedTheCapacity()
{
    QFETCH(int, capacity);
    CompressionSlots pool(capacity);
    std::atomic<int> inside { 0 };
    std::atomic<int> most { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                const CompressionSlot slot(pool);
                const int now = ++inside;
                int seen = most;
                while (now > seen && !most.compare_exchange_weak(seen, now)) { }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --inside;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY2(most <= capacity, qPrintable(QString::number(most)));
    QCOMPARE(pool.busy(), 0);
    QCOMPARE(pool.waiting(), 0);
}

QTEST_APPLESS_MAIN(TestCompressionSlots)
#include "tst_compressionslots.moc"
