#pragma once

// Scheduling and upload library of corvane-agent.
//
// Schedules: six-field expressions "second minute hour day-of-month month day-of-week", each
// field "*", a number, a list "a,b", a range "a-b" or a step "*/n", "a/n", "a-b/n"; "?" stands
// for "no particular day" in the two day fields. Day of week is 0-6 with 0 = Sunday. Due times
// are local wall-clock times (TZ): a time skipped by a daylight-saving change is run at the
// first valid moment after the gap, a repeated hour runs once. One dispatcher thread waits for
// the earliest due time and notices a clock set forward or back within a second: set forward,
// each schedule whose time was passed fires once; set back by up to three hours, no time that
// already fired fires again.
//
// Uploads: AddUpload2 queues a file for a small pool of worker threads that send it by passive
// FTP (libcurl) under a temporary name, check its size and rename it; results come back
// through the upload callback.
//
// Every text is NUL-terminated UTF-8. All functions may be called from any thread. Callbacks
// run on the library's own threads, possibly several at once, and must return 1.

#include <stdint.h>

#if defined(VANTOREL_BUILDING)
#define VANTOREL_API __attribute__((visibility("default")))
#else
#define VANTOREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A registered schedule is due: handle from AddSchedule and the unique id given with it.
typedef int (*ScheduleCallback)(int handle, const char *uniqueId);

// Upload result. type 4: uploaded, text2 is "ftp://host:port/path" of the uploaded copy (never
// with user or password), text3 is empty or says how it went ("sent in plain FTP: the server
// offers no TLS"). type 5: failed, text2 says what failed and text3 gives the server's or
// libcurl's reason. uniqueId and entityId are those given to AddUpload2,
// text1 is the database name given there. size is the local file's size in bytes (-1 when it
// could not be read) and attempts the number of transfers tried (these two are the 16 bytes of
// further arguments).
typedef int (*UploadCallback)(int type, const char *uniqueId, int64_t entityId, const char *text1,
    int64_t size, int64_t attempts, const char *text2, const char *text3);

enum
{
    VANTOREL_UPLOAD_DONE = 4,
    VANTOREL_UPLOAD_FAILED = 5
};

// Starts the dispatcher thread; 1 on success or when it already runs, 0 when the thread could
// not be created. Schedules may be added before it starts; they fall due once it runs.
VANTOREL_API int StartDispatchSchedule(void);

// Stops the dispatcher and waits for schedule callbacks that are running to return (except the
// calling one, when called from a callback). No schedule callback starts after it returns.
// Registered schedules stay; StartDispatchSchedule resumes them. Uploads are not affected.
// Returns 1.
VANTOREL_API int StopDispatchSchedule(void);

// Sets the callback for due schedules; null switches it off. Returns 1.
VANTOREL_API int SetScheduleCallback(ScheduleCallback callback);

// Sets the callback for upload results; null switches it off. Returns 1.
VANTOREL_API int SetUploadCallback(UploadCallback callback);

// 1 when the expression is valid and falls due at least once in the next ten years, else 0.
VANTOREL_API int ParseScheduleExpress(const char *expression);

// Registers a schedule. Returns its handle (above 0, never reused within the process), or 0
// for an invalid expression or a missing unique id. A unique id holds one registration: adding
// it again replaces the earlier registration, whose handle then no longer exists.
VANTOREL_API int AddSchedule(const char *expression, const char *uniqueId);

// Next due time of the schedule registered under uniqueId, in seconds since 1970; 0 when none
// is registered.
VANTOREL_API int64_t GetScheduleNextTime2(const char *uniqueId);

// Expression of a registered handle, or "" for an unknown one. The text stays valid on the
// calling thread until its next call of this function.
VANTOREL_API const char *GetScheduleExpress(int handle);

// Unregisters by handle; 1 when it was registered, else 0. A due callback that has not started
// yet does not run afterwards.
VANTOREL_API int RemoveSchedule(int handle);

// Unregisters whatever is registered under uniqueId; 1 when something was, else 0.
VANTOREL_API int RemoveSchedule2(const char *uniqueId);

// Queues the upload of localPath to remotePath ("/folder/file" or "file", relative to the FTP
// login folder; missing folders are created) on host "name:port", "1.2.3.4:port" or
// "[v6addr]:port" (port 21 when absent). timeoutSeconds (the engine passes 30) bounds the
// connection set-up and any stall of the server; values below 1 mean 30. A failed transfer is
// tried again up to three times with growing pauses, resuming where the server allows; a
// refused login is not retried. Returns 1 when queued, 0 when an argument is missing or unsafe
// (control characters, a host with "/" or "@"); no callback follows a 0.
VANTOREL_API int AddUpload2(const char *host, const char *user, const char *password,
    const char *remotePath, const char *localPath, const char *uniqueId, int64_t entityId,
    const char *databaseName, int timeoutSeconds);

#ifdef __cplusplus
}
#endif
