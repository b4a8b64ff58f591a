/*
 * Threads are started in post only when none is idle, up to maxThreads, and they take tasks until
 * stop raises generation. Each thread keeps the generation it started in, so a thread from before
 * a stop exits even after the pool has been reused.
 */
#include "callbackpool.h"

#include <algorithm>
#include <system_error>

namespace vantorel {

CallbackPool::CallbackPool(std::size_t maxThreads)
    : maxThreads(maxThreads)
{ }

CallbackPool::~CallbackPool()
{
    stop();
}

bool CallbackPool::post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    if (idle == 0 && threads.size() < maxThreads) {
        try {
            // If a thread cannot be started, the task stays queued for the threads that exist. The
            // task is removed and post fails only when there are no threads at all.
            threads.emplace_back(&CallbackPool::work, this, generation);
        } catch (const std::system_error &) {
            if (threads.empty()) {
                tasks.pop_back();
                return false;
            }
        }
    }
    wake.notify_one();
    return true;
}

void CallbackPool::stop()
{
    std::vector<std::thread> finishing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        tasks.clear();
        idle = 0;
        finishing.swap(threads);
        wake.notify_all();
    }
    for (std::thread &t : finishing) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // stop called from a callback: it cannot wait for itself
        else
            t.join();
    }
}

void CallbackPool::work(unsigned myGeneration)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        // idle is raised before waiting, so post can see that a thread is ready and start none;
        // stop sets it to zero for every waiter at once.
        wake.wait(lock, [&] { return generation != myGeneration || !tasks.empty(); });
        if (generation != myGeneration)
            return; // stop() reset the idle count already
        --idle;
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        // Once stop has run, a thread that was running a task exits instead of taking another; a
        // thread that called stop itself was detached there.
        if (generation != myGeneration)
            return;
    }
}

} // namespace vantorel
