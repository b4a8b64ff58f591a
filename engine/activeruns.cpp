/*
 * Keeps runs, their tracked rows and refused upload results under one mutex, so each store write
 * of a run happens under the lock and is refused once stopping is set. beginRun hands out tokens;
 * insertEntity and writeStage track a row until its stage is final; finishUpload drops the row
 * once its result is written, or queues it for a detached retry thread. A run entry is erased only
 * when endRun has marked it ended and its open rows reach zero. closeForStop sets stopping, writes
 * interrupted stages and one log line per run, then clears everything.
 */
#include "activeruns.h"

#include "recordcodes.h"
#include "runinterruption.h"
#include "schedulerecord.h"

#include <QDebug>
#include <QMutexLocker>

#include <chrono>
#include <system_error>
#include <thread>

namespace {

// Long enough for a store write that waits on the file, short enough for a shutdown.
constexpr int stopLockWaitMs = 3000;
// How often an upload result the store refused is tried again.
constexpr int resultRetryMs = 2000;

// A stage counts as final when interruptedStage gives no interrupted stage for it, so a stop would
// have nothing to close there.
bool isFinalStage(int stage)
{
    InterruptedStage unused;
    return !interruptedStage(stage, false, QString(), unused);
}

} // namespace

qint64 ActiveRuns::beginRun(const QString &scheduleName)
{
    QMutexLocker lock(&mutex);
    if (stopping)
        return 0;
    // Tokens start at 1, so 0 stays free to mean refused.
    const qint64 run = ++lastRun;
    runs[run].name = scheduleName;
    return run;
}

void ActiveRuns::endRun(qint64 run)
{
    QMutexLocker lock(&mutex);
    const auto found = runs.find(run);
    if (found == runs.end())
        return;
    // A run that still has open rows, such as a queued upload, stays until forgetRow brings them
    // to zero.
    found->second.ended = true;
    forgetRunIfDone(found);
}

bool ActiveRuns::write(qint64 run, const std::function<void()> &action)
{
    QMutexLocker lock(&mutex);
    if (stopping || runs.find(run) == runs.end())
        return false;
    // The action runs under the lock, so closeForStop cannot close rows while it writes.
    action();
    return true;
}

qint64 ActiveRuns::insertEntity(
    qint64 run, int stage, bool compress, const std::function<qint64()> &insert)
{
    QMutexLocker lock(&mutex);
    const auto found = runs.find(run);
    if (stopping || found == runs.end())
        return 0;
    const qint64 id = insert();
    // A failed insert (id 0) or a row inserted at a final stage is not tracked, and openRows stays
    // as it was.
    if (id > 0 && !isFinalStage(stage)) {
        rows[id] = Row { run, stage, compress };
        ++found->second.openRows;
    }
    return id;
}

bool ActiveRuns::writeStage(qint64 entityId, int stage, const std::function<void()> &action)
{
    QMutexLocker lock(&mutex);
    if (stopping)
        return false;
    action();
    const auto row = rows.find(entityId);
    if (row == rows.end())
        return true;
    // An untracked id was still written above and returns true; only tracked rows change here.
    if (isFinalStage(stage))
        forgetRow(row);
    else
        row->second.stage = stage;
    return true;
}

void ActiveRuns::finishUpload(qint64 entityId, const std::function<bool()> &action)
{
    QMutexLocker lock(&mutex);
    if (!action()) {
        qWarning().noquote() << QStringLiteral(
            "[ERROR] record store: upload result of row %1 not written (%2); "
            "tried again every %3 s")
                                    .arg(entityId)
                                    .arg(ScheduleRecord::lastFailure())
                                    .arg(resultRetryMs / 1000);
        // The action is kept, replacing any earlier one for this row, and is run again by
        // retryResults or closeForStop.
        unwrittenResults[entityId] = action;
        if (!retrying && !stopping) {
            try {
                std::thread([this] { retryResults(); }).detach();
                // Set only once the thread has started; if starting throws, retrying stays false
                // and a later refusal tries again.
                retrying = true;
            } catch (const std::system_error &) {
                // The stop still writes it.
            }
        }
        return;
    }
    unwrittenResults.erase(entityId);
    const auto row = rows.find(entityId);
    if (row != rows.end())
        forgetRow(row);
}

void ActiveRuns::retryResults()
{
    for (;;) {
        // Sleeps without the lock, so writes of other runs are not held up between tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(resultRetryMs));
        QMutexLocker lock(&mutex);
        for (auto result = unwrittenResults.begin();
             !stopping && result != unwrittenResults.end();) {
            if (!result->second()) {
                ++result;
                continue;
            }
            qInfo().noquote() << QStringLiteral(
                "[INFO] record store: upload result of row %1 written")
                                     .arg(result->first);
            // Looked up before erase, which invalidates result->first.
            const auto row = rows.find(result->first);
            result = unwrittenResults.erase(result);
            if (row != rows.end())
                forgetRow(row);
        }
        // Cleared under the lock, so finishUpload starts a new thread only after this one has
        // decided to end.
        if (stopping || unwrittenResults.empty()) {
            retrying = false;
            return;
        }
    }
}

int ActiveRuns::closeForStop()
{
    // If a write holds the lock past 3 s, nothing is closed, 0 is returned and stopping stays
    // unset.
    if (!mutex.tryLock(stopLockWaitMs)) {
        qWarning() << "[WARN] a backup run is still writing; its rows are closed at the next start";
        return 0;
    }
    stopping = true;
    ScheduleRecord *store = ScheduleRecord::instance();
    std::map<qint64, int> closedRows;
    for (const auto &entry : rows) {
        const auto result = unwrittenResults.find(entry.first);
        // A row whose upload finished is not marked interrupted; its queued result gets one last
        // try instead.
        if (result != unwrittenResults.end()) {
            if (!result->second())
                qWarning().noquote() << QStringLiteral(
                    "[ERROR] record store: upload result of row %1 still not written (%2)")
                                            .arg(entry.first)
                                            .arg(ScheduleRecord::lastFailure());
            continue;
        }
        InterruptedStage closed;
        // Rows for which interruptedStage gives nothing are left as they are and not counted.
        if (!interruptedStage(entry.second.stage, entry.second.compress, stoppedCause(), closed))
            continue;
        if (!store->updateEntityStage(entry.first, closed.stage, closed.message))
            qWarning().noquote() << QStringLiteral(
                "[ERROR] record store: row %1 of schedule %2 not closed at the "
                "stop: %3")
                                        .arg(entry.first)
                                        .arg(runs[entry.second.run].name,
                                            ScheduleRecord::lastFailure());
        // Counted even when the store refused the update, so the log line gives the rows meant to
        // be closed.
        ++closedRows[entry.second.run];
    }
    for (const auto &entry : runs) {
        // operator[] yields 0 for a run with no closed rows, such as one kept only for queued
        // uploads.
        const int count = closedRows[entry.first];
        store->appendLog(int(LogLevel::Info),
            QStringLiteral("执行任务名 %1 因服务停止未完成，%2 个数据库文件记为失败")
                .arg(entry.second.name)
                .arg(count));
        qWarning().noquote()
            << QStringLiteral("[WARN] service stopping: run of schedule %1 ended unfinished, %2 "
                              "file row(s) closed as failed")
                   .arg(entry.second.name)
                   .arg(count);
    }
    // Taken before clearing; it includes ended runs kept only for their waiting rows.
    const int closed = int(runs.size());
    rows.clear();
    runs.clear();
    unwrittenResults.clear();
    mutex.unlock();
    return closed;
}

void ActiveRuns::forgetRow(std::map<qint64, Row>::iterator row)
{
    const auto run = runs.find(row->second.run);
    rows.erase(row);
    if (run != runs.end()) {
        --run->second.openRows;
        forgetRunIfDone(run);
    }
}

void ActiveRuns::forgetRunIfDone(std::map<qint64, Run>::iterator run)
{
    // Both are needed: an ended run with waiting rows and a running run with none both stay.
    if (run->second.ended && run->second.openRows <= 0)
        runs.erase(run);
}
