#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Hands a fixed number of slots from one producer thread to one consumer thread, in order:
// the producer waits while every slot is filled, the consumer while none is. The slot storage
// belongs to the caller; the ring only says whose turn each slot is. stop() wakes every wait,
// which then fails. Owned by MatchFinderThreads; one producer and one consumer thread.
class BlockRing
{
public:
    explicit BlockRing(unsigned slots);

    // Empty and running again; only while neither side waits on the ring.
    void reset();
    void stop();

    // Producer: the next slot to fill, once it is free; false after stop().
    bool waitFree(unsigned &slot);
    // Producer: the slot from waitFree() is filled and goes to the consumer.
    void publish();
    // Consumer: the next filled slot; false after stop().
    bool waitFilled(unsigned &slot);
    // Consumer: the slot from waitFilled() is used up and goes back to the producer.
    void release();

private:
    const unsigned slots;
    std::mutex lock;
    // One condition for both sides: the ring is never full and empty at once, so at most one
    // side waits at a time.
    std::condition_variable changed;
    uint64_t produced = 0;
    uint64_t consumed = 0;
    bool stopped = false;
};
