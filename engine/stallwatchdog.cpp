#include "stallwatchdog.h"

#include <QDebug>
#include <QElapsedTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <system_error>

namespace {

constexpr int probeMs = 200;
// The driver's own time-out expires at the bound and sends a cancel; a server that still
// answers confirms it within moments, one that has stopped does not.
constexpr int cancelGraceMs = 1000;

// Milliseconds since the socket last received data; -1 when it cannot be told.
qint64 silentForMs(int socket)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return qint64(info.tcpi_last_data_recv);
}

} // namespace

StallWatchdog::StallWatchdog(int watched, int boundSeconds)
    : socket(watched)
    , boundMs(qint64(boundSeconds) * 1000)
{
    if (socket < 0 || boundSeconds <= 0)
        return;
    try {
        watcher = std::thread([this] { watch(); });
    } catch (const std::system_error &error) {
        qWarning() << "[WARN] stall watchdog not started," << error.what();
    }
}

StallWatchdog::~StallWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    if (watcher.joinable())
        watcher.join();
}

bool StallWatchdog::fired() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
}

void StallWatchdog::watch()
{
    QElapsedTimer running;
    running.start();
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
        wake.wait_for(lock, std::chrono::milliseconds(probeMs));
        if (done)
            break;
        const qint64 silent = qMin(silentForMs(socket), running.elapsed());
        if (silent < boundMs + cancelGraceMs)
            continue;
        qWarning().noquote()
            << QStringLiteral("[WARN] SQL Server sent nothing for %1 s; the connection is closed")
                   .arg(silent / 1000);
        ended = true;
        ::shutdown(socket, SHUT_RDWR);
        break;
    }
}
