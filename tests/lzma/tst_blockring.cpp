// The ring that hands blocks from the match finder's hash thread to its tree thread, with real
// threads on both sides. The blocks themselves are plain memory that only the ring orders, so
// under ThreadSanitizer a missing hand-over reads as a race.

#include "blockring.h"
#include "spinfor.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TestBlockRing : public QObject
{
    Q_OBJECT

private slots:
    void everyBlockArrivesOnceAndInOrder_data();
    void everyBlockArrivesOnceAndInOrder();
    void producerWaitsWhileEverySlotIsFilled();
    void stopWakesTheWaitingSide_data();
    void stopWakesTheWaitingSide();
    void filledSlotsAreNotHandedOutAfterStop();
    void resetRunsAStoppedRingAgainEmpty();
};

void TestBlockRing::everyBlockArrivesOnceAndInOrder_data()
{
    QTest::addColumn<unsigned>("slotCount");
    QTest::addColumn<int>("blocks");
    QTest::newRow("one slot") << 1u << 2000;
    QTest::newRow("two slots") << 2u << 5000;
    QTest::newRow("eight slots, fewer blocks than slots") << 8u << 5;
    QTest::newRow("eight slots") << 8u << 20000;
}

void TestBlockRing::everyBlockArrivesOnceAndInOrder()
{
    QFETCH(unsigned, slotCount);
    QFETCH(int, blocks);
    BlockRing ring(slotCount);
    // Several words per block, so that a block read while it is written shows as torn.
    std::vector<std::vector<int>> storage(slotCount, std::vector<int>(16, -1));
    std::atomic<int> taken { 0 };
    std::atomic<int> mostAhead { 0 };

    std::thread producer([&] {
        for (int i = 0; i < blocks; ++i) {
            unsigned slot = 0;
            if (!ring.waitFree(slot))
                return;
            const int ahead = i - taken.load();
            int seen = mostAhead.load();
            while (ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead)) { }
            for (int &word : storage[slot])
                word = i;
            ring.publish();
        }
    });
    std::vector<int> received;
    bool whole = true;
    for (int i = 0; i < blocks; ++i) {
        unsigned slot = 0;
        QVERIFY(ring.waitFilled(slot));
        QCOMPARE(slot, unsigned(i) % slotCount);
        for (const int word : storage[slot])
            whole = whole && word == storage[slot].front();
        received.push_back(storage[slot].front());
        ring.release();
        ++taken;
    }
    producer.join();

    QVERIFY(whole);
    std::vector<int> expected(static_cast<size_t>(blocks));
    for (int i = 0; i < blocks; ++i)
        expected[size_t(i)] = i;
    QVERIFY(received == expected);
    // The producer never got further ahead than the ring has slots.
    QVERIFY2(mostAhead.load() <= int(slotCount), qPrintable(QString::number(mostAhead.load())));
}

void TestBlockRing::producerWaitsWhileEverySlotIsFilled()
{
    BlockRing ring(3);
    for (unsigned expected = 0; expected < 3; ++expected) {
        unsigned slot = 99;
        QVERIFY(ring.waitFree(slot));
        QCOMPARE(slot, expected);
        ring.publish();
    }
    std::atomic<bool> got { false };
    unsigned freed = 99;
    std::thread producer([&] {
        unsigned slot = 99;
        if (ring.waitFree(slot)) {
            freed = slot;
            got = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY(!got);

    unsigned slot = 99;
    QVERIFY(ring.waitFilled(slot));
    QCOMPARE(slot, 0u);
    ring.release();
    QVERIFY(spinFor([&] { return got.load(); }));
    producer.join();
    // The slot the consumer gave back is the one the producer fills next.
    QCOMPARE(freed, 0u);
}

void TestBlockRing::stopWakesTheWaitingSide_data()
{
    QTest::addColumn<bool>("producer");
    QTest::newRow("the producer on a full ring") << true;
    QTest::newRow("the consumer on an empty ring") << false;
}

void TestBlockRing::stopWakesTheWaitingSide()
{
    QFETCH(bool, producer);
    BlockRing ring(2);
    if (producer) {
        for (int i = 0; i < 2; ++i) {
            unsigned slot = 0;
            QVERIFY(ring.waitFree(slot));
            ring.publish();
        }
    }
    std::atomic<int> result { -1 };
    std::thread waiter([&] {
        unsigned slot = 0;
        result = (producer ? ring.waitFree(slot) : ring.waitFilled(slot)) ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCOMPARE(result.load(), -1);
    ring.stop();
    waiter.join();
    QCOMPARE(result.load(), 0);
    // Later waits fail at once.
    unsigned slot = 0;
    QVERIFY(!ring.waitFree(slot));
    QVERIFY(!ring.waitFilled(slot));
}

void TestBlockRing::filledSlotsAreNotHandedOutAfterStop()
{
    BlockRing ring(4);
    unsigned slot = 0;
    QVERIFY(ring.waitFree(slot));
    ring.publish();
    ring.stop();
    // The consumer ends too: what it did not take yet is dropped with the stream.
    QVERIFY(!ring.waitFilled(slot));
}

void TestBlockRing::resetRunsAStoppedRingAgainEmpty()
{
    BlockRing ring(2);
    unsigned slot = 0;
    QVERIFY(ring.waitFree(slot));
    ring.publish();
    QVERIFY(ring.waitFree(slot));
    ring.publish();
    ring.stop();
    ring.reset();

    // Empty: both slots are free again, from the first one on.
    QVERIFY(ring.waitFree(slot));
    QCOMPARE(slot, 0u);
    ring.publish();
    QVERIFY(ring.waitFree(slot));
    QCOMPARE(slot, 1u);
    ring.publish();
    QVERIFY(ring.waitFilled(slot));
    QCOMPARE(slot, 0u);
    ring.release();
}

QTEST_APPLESS_MAIN(TestBlockRing)
#include "tst_blockring.moc"
