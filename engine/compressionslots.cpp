/*
 * A counting semaphore that hands out slots in arrival order. acquire takes a ticket and waits
 * until it is the oldest waiter and fewer than limit slots are in use; release frees one slot.
 * Every counter is read and changed under the one mutex.
 */
#include "compressionslots.h"

#include <algorithm>
#include <thread>

CompressionSlots::CompressionSlots(int capacity)
    : limit(std::max(1, capacity))
{ }

int CompressionSlots::defaultCapacity()
{
    // A count of 0 or 1 from hardware_concurrency gives 0 here, which is raised to 1; 8 gives 4.
    return std::max(1, int(std::thread::hardware_concurrency() / 2));
}

CompressionSlots &CompressionSlots::shared()
{
    static CompressionSlots pool(defaultCapacity());
    return pool;
}

void CompressionSlots::acquire()
{
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t ticket = nextTicket++;
    // Waiting for its own ticket keeps a later caller from taking a slot ahead of an earlier one.
    changed.wait(lock, [&] { return ticket == nowServing && inUse < limit; });
    ++nowServing;
    ++inUse;
    // The next ticket may find a slot still free.
    changed.notify_all();
}

void CompressionSlots::release()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        --inUse;
    }
    changed.notify_all();
}

int CompressionSlots::busy() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return inUse;
}

int CompressionSlots::waiting() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Tickets taken but not yet served, that is, callers still blocked in acquire.
    return int(nextTicket - nowServing);
}
