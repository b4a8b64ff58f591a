/*
 * Sends uploads on up to kWorkers threads that enqueue starts on demand and that run until the
 * queue is destroyed. Jobs wait in a deque under one mutex, and workers sleep on the condition
 * variable, take the front job, send it with the lock released and report the result. The closing
 * flag stops the workers and, passed to uploadFile as its abort flag, also cuts running transfers
 * short. The destructor sets it, drops queued jobs and joins the workers.
 */
#include "uploadqueue.h"

#include <cstdio>
#include <system_error>

namespace vantorel {

UploadQueue &UploadQueue::instance()
{
    static UploadQueue queue;
    return queue;
}

UploadQueue::~UploadQueue()
{
    std::vector<std::thread> ending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        // Queued jobs are dropped without any callback.
        jobs.clear();
        // The workers are moved out under the lock and joined without it, because a worker must
        // relock the mutex to see closing and return.
        ending.swap(workers);
        wake.notify_all();
    }
    for (std::thread &t : ending)
        t.join();
}

bool UploadQueue::enqueue(UploadJob job)
{
    if (!isUploadJobAcceptable(job))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (closing)
        return false;
    // A thread starts only when the waiting workers cannot cover the queue. For example, with idle
    // 1 and one job already queued, a second thread starts for the new job.
    if (idle <= jobs.size() && workers.size() < kWorkers) {
        try {
            workers.emplace_back(&UploadQueue::work, this);
        } catch (const std::system_error &) {
            // When a thread cannot start, the job is still queued as long as an earlier worker
            // exists to take it later.
            if (workers.empty())
                return false;
        }
    }
    jobs.push_back(std::move(job));
    wake.notify_one();
    return true;
}

void UploadQueue::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // idle counts the workers waiting here, and enqueue reads it under the same mutex.
        ++idle;
        wake.wait(lock, [this] { return closing || !jobs.empty(); });
        --idle;
        if (closing)
            return;
        UploadJob job = std::move(jobs.front());
        jobs.pop_front();
        // The transfer runs without the lock, so enqueue and the other workers carry on meanwhile.
        lock.unlock();
        const UploadResult result = uploadFile(job, closing);
        report(job, result);
        lock.lock();
    }
}

void UploadQueue::report(const UploadJob &job, const UploadResult &result)
{
    if (closing)
        return; // the process is ending; whoever would receive it may be gone
    if (!result.ok)
        std::fprintf(stderr, "vantorel: upload of %s failed: %s - %s\n", job.localPath.c_str(),
            result.what.c_str(), result.reason.c_str());
    else if (!result.note.empty())
        std::fprintf(stderr, "vantorel: upload of %s to %s %s\n", job.localPath.c_str(),
            result.url.c_str(), result.note.c_str());
    // The callback is loaded once, so a concurrent setCallback cannot swap it between the null
    // test and the call.
    UploadCallback callback = uploadCallback.load();
    if (!callback)
        return;
    if (result.ok)
        callback(VANTOREL_UPLOAD_DONE, job.uniqueId.c_str(), job.entityId, job.databaseName.c_str(),
            result.size, result.attempts, result.url.c_str(), result.note.c_str());
    else
        callback(VANTOREL_UPLOAD_FAILED, job.uniqueId.c_str(), job.entityId,
            job.databaseName.c_str(), result.size, result.attempts, result.what.c_str(),
            result.reason.c_str());
}

} // namespace vantorel
