#include "requestscheduler.h"

#include "operatecode.h"

#include <QDebug>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <exception>
#include <malloc.h>
#include <thread>

// The way back from a request thread: counts the running threads per lane and tells the
// scheduler, on the main thread, that one ended. Cleared by the scheduler's destructor under the
// lock the threads take, so no thread posts to a scheduler being destroyed.
class RequestScheduler::Channel
{
public:
    explicit Channel(RequestScheduler *owner)
        : scheduler(owner)
    { }

    void ended(RequestLane lane)
    {
        --running[size_t(lane)];
        QMutexLocker lock(&mutex);
        if (scheduler)
            QMetaObject::invokeMethod(
                scheduler, [s = scheduler, lane] { s->threadEnded(lane); }, Qt::QueuedConnection);
    }

    void close()
    {
        QMutexLocker lock(&mutex);
        scheduler = nullptr;
    }

    std::array<std::atomic<int>, 3> running {};

private:
    QMutex mutex;
    RequestScheduler *scheduler;
};

RequestScheduler::RequestScheduler(QObject *parent)
    : QObject(parent)
    , channel(std::make_shared<Channel>(this))
{ }

RequestScheduler::~RequestScheduler()
{
    channel->close();
}

RequestLane RequestScheduler::laneOf(qint32 operateCode)
{
    switch (OperateCode(operateCode)) {
    case OperateCode::DatabaseList:
        return RequestLane::SqlServer;
    case OperateCode::LogPage:
    case OperateCode::RecordViewPage:
    case OperateCode::LogDelete:
    case OperateCode::RecordViewDelete:
        return RequestLane::Store;
    default:
        return RequestLane::Quick;
    }
}

int RequestScheduler::threadsOf(RequestLane lane)
{
    switch (lane) {
    case RequestLane::SqlServer:
        return sqlServerThreads;
    case RequestLane::Store:
        return storeThreads;
    case RequestLane::Quick:
        break;
    }
    return quickThreads;
}

int RequestScheduler::runningCount() const
{
    int total = 0;
    for (const auto &count : channel->running)
        total += count.load();
    return total;
}

int RequestScheduler::runningCount(RequestLane lane) const
{
    return channel->running[size_t(lane)].load();
}

int RequestScheduler::waitingCount() const
{
    int total = 0;
    for (const Lane &lane : lanes)
        total += lane.waitingCount;
    return total;
}

bool RequestScheduler::submit(
    quint64 client, RequestLane lane, qint64 requestBytes, Work work, Refusal refusal)
{
    const qint64 cost = requestBytes + requestOverheadBytes;
    const qint64 clientBytes = waitingByClient.value(client);
    if (clientBytes + cost > maxWaitingBytesPerClient || waitingTotal + cost > maxWaitingBytes) {
        qWarning().noquote() << QStringLiteral("request refused: %1 bytes of requests are waiting "
                                               "for this client, %2 in all")
                                    .arg(clientBytes)
                                    .arg(waitingTotal);
        return false;
    }
    Lane &queue = lanes[size_t(lane)];
    QQueue<Task> &waiting = queue.waiting[client];
    if (waiting.isEmpty())
        queue.turns.append(client);
    waiting.enqueue(Task { client, cost, std::move(work), std::move(refusal) });
    ++queue.waitingCount;
    waitingByClient[client] = clientBytes + cost;
    waitingTotal += cost;
    startWaiting(lane);
    return true;
}

void RequestScheduler::startWaiting(RequestLane lane)
{
    Lane &queue = lanes[size_t(lane)];
    while (channel->running[size_t(lane)].load() < threadsOf(lane) && !queue.turns.isEmpty()) {
        const quint64 client = queue.turns.takeFirst();
        QQueue<Task> &waiting = queue.waiting[client];
        Task task = waiting.dequeue();
        --queue.waitingCount;
        if (waiting.isEmpty())
            queue.waiting.remove(client);
        else
            queue.turns.append(client);
        const qint64 left = waitingByClient.value(client) - task.cost;
        if (left > 0)
            waitingByClient[client] = left;
        else
            waitingByClient.remove(client);
        waitingTotal -= task.cost;
        if (!startThread(lane, task))
            task.refusal();
    }
}

bool RequestScheduler::startThread(RequestLane lane, Task &task)
{
    std::shared_ptr<Channel> replies = channel;
    ++replies->running[size_t(lane)];
    try {
        std::thread([replies, lane, work = std::move(task.work)] {
            work();
            replies->ended(lane);
        }).detach();
        ++startedSinceTrim;
        return true;
    } catch (const std::exception &error) {
        // Out of threads or memory: this request fails, the service goes on.
        --replies->running[size_t(lane)];
        qWarning() << "request thread could not be started:" << error.what();
    }
    return false;
}

void RequestScheduler::threadEnded(RequestLane lane)
{
    startWaiting(lane);
    releaseMemoryAfterBurst();
}

void RequestScheduler::releaseMemoryAfterBurst()
{
    // glibc keeps what a burst of request threads freed in their arenas; once the last of a
    // larger burst has ended, give it back so the agent's memory comes down again.
    if (runningCount() != 0 || waitingCount() != 0 || startedSinceTrim < 64)
        return;
    startedSinceTrim = 0;
    // A moment later: the last threads are still freeing what they held as they end.
    QTimer::singleShot(250, this, [this] {
        if (runningCount() == 0)
            ::malloc_trim(0);
    });
}
