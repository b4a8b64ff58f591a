#include "dispatcher.h"

#include <algorithm>
#include <climits>
#include <system_error>

namespace vantorel {

namespace {

using WallClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

// A wall clock that drifts from the steady clock by more than this was set by someone.
constexpr auto kJumpTolerance = std::chrono::milliseconds(1500);
// The dispatcher looks at the wall clock at least this often, so a clock change is noticed.
constexpr auto kLongestSleep = std::chrono::seconds(1);
// A set-back of up to this much leaves what already ran as run (cron's bound); beyond it the
// wall clock counts as a new one.
constexpr std::time_t kSetBackHorizon = 3 * 60 * 60;

} // namespace

DispatcherClocks DispatcherClocks::system()
{
    return { [] { return WallClock::now(); }, [] { return SteadyClock::now(); } };
}

Dispatcher &Dispatcher::instance()
{
    static Dispatcher dispatcher;
    return dispatcher;
}

Dispatcher::Dispatcher()
    : Dispatcher(DispatcherClocks::system())
{ }

Dispatcher::Dispatcher(DispatcherClocks clocks)
    : clocks(std::move(clocks))
{ }

Dispatcher::~Dispatcher()
{
    stop();
}

bool Dispatcher::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        return true;
    stopping = false;
    try {
        thread = std::thread(&Dispatcher::run, this);
    } catch (const std::system_error &) {
        return false;
    }
    running = true;
    return true;
}

void Dispatcher::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running)
            return;
        stopping = true;
        running = false;
        ending.swap(thread);
        wake.notify_all();
    }
    if (ending.joinable())
        ending.join();
    callbacks.stop();
    std::lock_guard<std::mutex> lock(mutex);
    queued.clear();
}

int Dispatcher::add(const std::string &text, const std::string &uniqueId)
{
    CronExpression cron;
    if (uniqueId.empty() || !CronExpression::parse(text, &cron, nullptr))
        return 0;
    const std::time_t due = cron.nextAfter(WallClock::to_time_t(clocks.wall()));
    std::lock_guard<std::mutex> lock(mutex);
    if (lastHandle == INT_MAX)
        return 0; // handles are never reused
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.uniqueId == uniqueId ? entries.erase(it) : std::next(it);
    const int handle = ++lastHandle;
    entries[handle] = Entry { text, uniqueId, cron, due };
    wake.notify_all();
    return handle;
}

std::int64_t Dispatcher::nextTime(const std::string &uniqueId)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &[handle, entry] : entries)
        if (entry.uniqueId == uniqueId)
            return entry.due;
    return 0;
}

std::string Dispatcher::expression(int handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(handle);
    return it == entries.end() ? std::string() : it->second.expression;
}

bool Dispatcher::remove(int handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.erase(handle) > 0;
}

bool Dispatcher::removeUniqueId(const std::string &uniqueId)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool found = false;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.uniqueId == uniqueId) {
            it = entries.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

void Dispatcher::poll()
{
    std::lock_guard<std::mutex> lock(mutex);
    look();
}

void Dispatcher::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const WallTime wallNow = look();
        auto sleep = std::chrono::duration_cast<WallClock::duration>(kLongestSleep);
        for (const auto &[handle, entry] : entries)
            if (entry.due > 0)
                sleep = std::min(sleep, WallClock::from_time_t(entry.due) - wallNow);
        if (sleep > WallClock::duration::zero())
            wake.wait_for(lock, sleep);
    }
}

WallTime Dispatcher::look()
{
    const WallTime wallNow = clocks.wall();
    const auto steadyNow = clocks.steady();
    const std::time_t now = WallClock::to_time_t(wallNow);
    // Set back: due times computed before now lie too far ahead, and some of those before them
    // already ran. Set forward (or a suspend): what fell due in between fires once below.
    if (looked && (wallNow - lastWall) - (steadyNow - lastSteady) < -kJumpTolerance)
        recomputeAfterSetBack(now);
    fireDue(now);
    lastWall = wallNow;
    lastSteady = steadyNow;
    looked = true;
    return wallNow;
}

void Dispatcher::recomputeAfterSetBack(std::time_t now)
{
    for (auto &[handle, entry] : entries) {
        const bool ranAhead = entry.lastFired > now && entry.lastFired - now <= kSetBackHorizon;
        if (!ranAhead)
            entry.lastFired = 0;
        entry.due = entry.cron.nextAfter(ranAhead ? entry.lastFired : now);
    }
}

void Dispatcher::fireDue(std::time_t now)
{
    for (auto &[handle, entry] : entries) {
        if (entry.due == 0 || entry.due > now)
            continue;
        entry.lastFired = now;
        entry.due = entry.cron.nextAfter(now);
        // A callback still waiting for a thread stands for this one too.
        if (!queued.insert(handle).second)
            continue;
        const int h = handle;
        const std::string uniqueId = entry.uniqueId;
        if (!callbacks.post([this, h, uniqueId] { invoke(h, uniqueId); }))
            queued.erase(h);
    }
}

void Dispatcher::invoke(int handle, const std::string &uniqueId)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queued.erase(handle);
        // Removed or stopped since it fell due: it must not fire any more.
        if (stopping || entries.find(handle) == entries.end())
            return;
    }
    if (ScheduleCallback callback = scheduleCallback.load())
        callback(handle, uniqueId.c_str());
}

} // namespace vantorel
