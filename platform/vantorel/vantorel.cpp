// The exported C functions: thin wrappers that keep exceptions and null pointers out.
#include "vantorel.h"

#include "dispatcher.h"
#include "uploadqueue.h"

#include <new>
#include <string>

using vantorel::Dispatcher;
using vantorel::UploadQueue;

namespace {

// A null pointer becomes an empty string, so the checks further on see a missing text as empty.
std::string text(const char *s)
{
    return s ? std::string(s) : std::string();
}

} // namespace

extern "C" {

VANTOREL_API int StartDispatchSchedule(void)
{
    return Dispatcher::instance().start() ? 1 : 0;
}

VANTOREL_API int StopDispatchSchedule(void)
{
    Dispatcher::instance().stop();
    return 1;
}

VANTOREL_API int SetScheduleCallback(ScheduleCallback callback)
{
    Dispatcher::instance().setCallback(callback);
    return 1;
}

VANTOREL_API int SetUploadCallback(UploadCallback callback)
{
    UploadQueue::instance().setCallback(callback);
    return 1;
}

VANTOREL_API int ParseScheduleExpress(const char *expression)
{
    try {
        // A null expression gives 0 before any parsing. Only bad_alloc is caught here, and it
        // turns into 0 instead of leaving through the C boundary.
        return expression && vantorel::CronExpression::parse(expression, nullptr, nullptr) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

VANTOREL_API int AddSchedule(const char *expression, const char *uniqueId)
{
    try {
        // The dispatcher's result is returned as it is: the new handle, or 0.
        return Dispatcher::instance().add(text(expression), text(uniqueId));
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

VANTOREL_API int64_t GetScheduleNextTime2(const char *uniqueId)
{
    return Dispatcher::instance().nextTime(text(uniqueId));
}

VANTOREL_API const char *GetScheduleExpress(int handle)
{
    // Each thread has its own buffer, so the returned pointer stays valid until this thread's next
    // call, and calls from other threads do not overwrite it.
    thread_local std::string last;
    last = Dispatcher::instance().expression(handle);
    return last.c_str();
}

VANTOREL_API int RemoveSchedule(int handle)
{
    return Dispatcher::instance().remove(handle) ? 1 : 0;
}

VANTOREL_API int RemoveSchedule2(const char *uniqueId)
{
    return Dispatcher::instance().removeUniqueId(text(uniqueId)) ? 1 : 0;
}

VANTOREL_API int AddUpload2(const char *host, const char *user, const char *password,
    const char *remotePath, const char *localPath, const char *uniqueId, int64_t entityId,
    const char *databaseName, int timeoutSeconds)
{
    try {
        vantorel::UploadJob job;
        job.host = text(host);
        job.user = text(user);
        job.password = text(password);
        job.remotePath = text(remotePath);
        job.localPath = text(localPath);
        job.uniqueId = text(uniqueId);
        job.entityId = entityId;
        job.databaseName = text(databaseName);
        // A timeout below 1 becomes 30, as the header promises.
        job.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 30;
        // enqueue also returns false when the job fails isUploadJobAcceptable or no worker could
        // be started, and that becomes 0 with no callback.
        return UploadQueue::instance().enqueue(std::move(job)) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

} // extern "C"
