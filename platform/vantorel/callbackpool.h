#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {

// Runs short tasks (schedule callbacks) on up to maxThreads threads, started as they are
// needed, so one slow callback never holds up the next one or the thread that posts them.
// Owned by the dispatcher; post and stop may be called from any thread.
class CallbackPool
{
public:
    explicit CallbackPool(std::size_t maxThreads);
    ~CallbackPool();
    CallbackPool(const CallbackPool &) = delete;
    CallbackPool &operator=(const CallbackPool &) = delete;

    // False when no thread could run the task (none exists and none could be started).
    bool post(std::function<void()> task);

    // Drops queued tasks and waits for running ones; when called from one of the pool's own
    // threads that thread is left to finish on its own. The pool may be used again afterwards.
    void stop();

private:
    void work(unsigned generation);

    const std::size_t maxThreads;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    unsigned generation = 0;
};

} // namespace vantorel
