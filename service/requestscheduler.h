#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>

#include <array>
#include <functional>
#include <memory>

// Kinds of detached work, each with threads of its own, so that requests waiting on a slow SQL
// Server never hold up the record store's pages and deletes, nor the quick answers.
enum class RequestLane
{
    SqlServer, // database list (112)
    Store, // log and record pages and deletes (113, 114, 150, 151)
    Quick, // manual run, which only starts its thread (115), and the op-codes without handler
};

// Runs the detached requests of the local API: a bounded number of request threads per lane,
// the waiting requests taken from the clients in turn, and waiting work bounded by its bytes per
// client and in total. A request once accepted is always run, also after its client has gone.
// Owned by WebSocketDaemon; main thread only, apart from the work it runs.
class RequestScheduler : public QObject
{
    Q_OBJECT

public:
    // Runs on a request thread; must not throw out.
    using Work = std::function<void()>;
    // Runs on the main thread when the request cannot be run (no thread could be started).
    using Refusal = std::function<void()>;

    static constexpr int sqlServerThreads = 8;
    static constexpr int storeThreads = 8;
    static constexpr int quickThreads = 4;
    // Waiting work, counted as the bytes of its request text plus a fixed share for its parsed
    // form and bookkeeping.
    static constexpr qint64 maxWaitingBytesPerClient = qint64(16) << 20;
    static constexpr qint64 maxWaitingBytes = qint64(64) << 20;
    static constexpr qint64 requestOverheadBytes = 512;

    explicit RequestScheduler(QObject *parent = nullptr);
    // Waiting requests are dropped; running ones finish and report to nobody.
    ~RequestScheduler() override;

    static RequestLane laneOf(qint32 operateCode);
    static int threadsOf(RequestLane lane);

    // Queues the work of one client. False when its bytes do not fit the bounds: nothing is
    // queued and the caller answers the request itself.
    bool submit(quint64 client, RequestLane lane, qint64 requestBytes, Work work, Refusal refusal);

    // Started and not yet ended, in all lanes or in one; any thread.
    int runningCount() const;
    int runningCount(RequestLane lane) const;
    int waitingCount() const;
    qint64 waitingBytes() const { return waitingTotal; }

private:
    struct Task
    {
        quint64 client = 0;
        qint64 cost = 0;
        Work work;
        Refusal refusal;
    };
    struct Lane
    {
        QHash<quint64, QQueue<Task>> waiting;
        QList<quint64> turns; // clients with waiting work, in the order they start next
        int waitingCount = 0;
    };
    class Channel;

    void startWaiting(RequestLane lane);
    bool startThread(RequestLane lane, Task &task);
    void threadEnded(RequestLane lane);
    void releaseMemoryAfterBurst();

    std::array<Lane, 3> lanes;
    QHash<quint64, qint64> waitingByClient;
    qint64 waitingTotal = 0;
    int startedSinceTrim = 0;
    // Shared with the request threads, so that a thread ending after the scheduler is gone
    // finds no scheduler instead of a dangling one.
    std::shared_ptr<Channel> channel;
};
