#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

// Ends a statement whose server has sent nothing for longer than a bound. FreeTDS counts its
// query time-out per packet, but when it expires it sends a cancel and waits the same time-out
// again for the server to confirm it: a server that has stopped answering holds the statement
// for twice the bound. The watchdog measures the silence on the connection's socket itself;
// a moment after the bound, when a server that still answers has confirmed the driver's cancel,
// it shuts the socket down, which ends the driver's wait at once (and makes SQL Server drop the
// session and its BACKUP). Lives on the statement's thread for the length of one statement; its
// own thread only watches.
class StallWatchdog
{
public:
    // socket: the connection's socket (SqlServerLink::serverSocket), which must stay open while
    // the watchdog lives. Watches nothing when it is -1 or the bound is not above 0.
    StallWatchdog(int socket, int boundSeconds);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog &) = delete;
    StallWatchdog &operator=(const StallWatchdog &) = delete;

    bool isWatching() const { return watcher.joinable(); }
    // True once the bound was reached and the statement was ended.
    bool fired() const;

private:
    void watch();

    int socket = -1;
    qint64 boundMs;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool ended = false;
    std::thread watcher;
};
