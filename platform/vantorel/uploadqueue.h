#pragma once

#include "ftpupload.h"
#include "vantorel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {

// The queue of pending uploads and the few worker threads that send them. One per process
// (instance()); enqueue and setCallback may be called from any thread. At process exit it
// aborts running transfers and joins its workers without calling back.
class UploadQueue
{
public:
    static UploadQueue &instance();
    ~UploadQueue();

    void setCallback(UploadCallback callback) { uploadCallback.store(callback); }
    // False when the job is unacceptable or no worker could be started.
    bool enqueue(UploadJob job);

private:
    UploadQueue() = default;
    void work();
    void report(const UploadJob &job, const UploadResult &result);

    static constexpr std::size_t kWorkers = 3;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<UploadJob> jobs;
    std::vector<std::thread> workers;
    std::size_t idle = 0;
    std::atomic<bool> closing { false };
    std::atomic<UploadCallback> uploadCallback { nullptr };
};

} // namespace vantorel
