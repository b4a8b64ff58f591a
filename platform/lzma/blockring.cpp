/*
 * Keeps turns with two counters that only grow: produced minus consumed is the number of filled
 * slots, and each counter modulo the slot count names the next slot on its side. Every change
 * happens under one mutex.
 */
#include "blockring.h"

BlockRing::BlockRing(unsigned slots)
    : slots(slots)
{ }

void BlockRing::reset()
{
    std::lock_guard<std::mutex> guard(lock);
    produced = 0;
    consumed = 0;
    stopped = false;
}

void BlockRing::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    changed.notify_all();
}

bool BlockRing::waitFree(unsigned &slot)
{
    std::unique_lock<std::mutex> guard(lock);
    // With 4 slots, produced 6 and consumed 2 mean full, so the producer waits until release()
    // makes consumed 3.
    changed.wait(guard, [this] { return stopped || produced - consumed < slots; });
    if (stopped)
        return false;
    slot = unsigned(produced % slots);
    return true;
}

void BlockRing::publish()
{
    std::lock_guard<std::mutex> guard(lock);
    ++produced;
    changed.notify_one();
}

bool BlockRing::waitFilled(unsigned &slot)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return stopped || consumed < produced; });
    if (stopped)
        return false;
    slot = unsigned(consumed % slots);
    return true;
}

void BlockRing::release()
{
    std::lock_guard<std::mutex> guard(lock);
    ++consumed;
    changed.notify_one();
}
