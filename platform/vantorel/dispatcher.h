#pragma once

#include "callbackpool.h"
#include "cronexpression.h"
#include "vantorel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vantorel {

using WallTime = std::chrono::system_clock::time_point;

// The clocks a dispatcher reads: the wall clock that due times are counted in, and a steady
// one that tells when the wall clock was set. The process's own unless a test gives others.
struct DispatcherClocks
{
    std::function<std::chrono::system_clock::time_point()> wall;
    std::function<std::chrono::steady_clock::time_point()> steady;

    static DispatcherClocks system();
};

// The table of registered schedules and the thread that fires them. One per process
// (instance()); every member may be called from any thread, callbacks included.
//
// A due time fires once. After the wall clock was set forward (or the machine slept), every
// schedule whose time passed fires once, however many of its times were passed. After it was
// set back, a schedule's times up to the moment it last fired do not fire again, as cron
// keeps it for set-backs under three hours; a larger set-back starts the count anew.
class Dispatcher
{
public:
    static Dispatcher &instance();
    // A dispatcher of its own on the given clocks, for tests: it fires only from poll().
    explicit Dispatcher(DispatcherClocks clocks);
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

    // One look at the clocks, as the dispatcher thread takes every second at least: notices a
    // set clock and posts the callbacks of what is due.
    void poll();

private:
    struct Entry
    {
        std::string expression;
        std::string uniqueId;
        CronExpression cron;
        std::time_t due = 0; // 0: never again
        std::time_t lastFired = 0; // wall-clock second it last fell due; 0: not since added
    };

    Dispatcher();
    void run();
    // With the mutex held: one look at the clocks; the wall-clock time it saw.
    WallTime look();
    void fireDue(std::time_t now);
    void recomputeAfterSetBack(std::time_t now);
    void invoke(int handle, const std::string &uniqueId);

    const DispatcherClocks clocks;
    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, Entry> entries;
    std::set<int> queued; // handles with a callback posted but not yet started
    int lastHandle = 0;
    // The clocks at the last look, to tell a set wall clock from time passing.
    WallTime lastWall {};
    std::chrono::steady_clock::time_point lastSteady {};
    bool looked = false;
    bool running = false;
    bool stopping = false;
    std::thread thread;
    std::atomic<ScheduleCallback> scheduleCallback { nullptr };
    CallbackPool callbacks { 8 };
};

} // namespace vantorel
