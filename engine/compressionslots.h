#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Bounds how many compressions run at once across all backup runs of the process: each
// encoder holds about 190 MiB of window and tables and its own match-finder threads, and runs
// due in the same minute would otherwise start them all together. Waiters are served in the
// order they asked. Thread-safe; shared() lives until the process ends.
class CompressionSlots
{
public:
    explicit CompressionSlots(int capacity);

    // The one instance of the service: half the processor cores, at least one.
    static CompressionSlots &shared();
    static int defaultCapacity();

    // Blocks until a slot is free and every earlier waiter has been served.
    void acquire();
    // Precondition: the caller holds a slot from acquire().
    void release();

    int capacity() const { return limit; }
    int busy() const;
    int waiting() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    const int limit;
    int inUse = 0;
    uint64_t nextTicket = 0;
    uint64_t nowServing = 0;
};

// Holds one slot of a CompressionSlots for its lifetime. Not shared between threads.
class CompressionSlot
{
public:
    explicit CompressionSlot(CompressionSlots &from = CompressionSlots::shared())
        : pool(from)
    {
        pool.acquire();
    }
    ~CompressionSlot() { pool.release(); }
    CompressionSlot(const CompressionSlot &) = delete;
    CompressionSlot &operator=(const CompressionSlot &) = delete;

private:
    CompressionSlots &pool;
};
