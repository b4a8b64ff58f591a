#pragma once

#include "callbackpool.h"
#include "cronexpression.h"
#include "vantorel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vantorel {

// The table of registered schedules and the thread that fires them. One per process
// (instance()); every member may be called from any thread, callbacks included.
class Dispatcher
{
public:
    static Dispatcher &instance();
    ~Dispatcher();

    bool start();
    void stop();
    void setCallback(ScheduleCallback callback) { scheduleCallback.store(callback); }

    // 0 for an invalid expression or an empty unique id; replaces an earlier registration of
    // the same unique id.
    int add(const std::string &expression, const std::string &uniqueId);
    std::int64_t nextTime(const std::string &uniqueId);
    std::string expression(int handle);
    bool remove(int handle);
    bool removeUniqueId(const std::string &uniqueId);

private:
    struct Entry
    {
        std::string expression;
        std::string uniqueId;
        CronExpression cron;
        std::time_t due = 0; // 0: never again
    };

    Dispatcher() = default;
    void run();
    void fireDue(std::time_t now);
    void recomputeAll(std::time_t now);
    void invoke(int handle, const std::string &uniqueId);

    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, Entry> entries;
    std::set<int> queued; // handles with a callback posted but not yet started
    int lastHandle = 0;
    bool running = false;
    bool stopping = false;
    std::thread thread;
    std::atomic<ScheduleCallback> scheduleCallback { nullptr };
    CallbackPool callbacks { 8 };
};

} // namespace vantorel
