#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>

// The backup runs of this process and their record rows that have not reached a final stage
// (also rows whose upload is queued after the run ended), so that a stopping service can write
// how far each got before the process exits. Every write of a run's rows goes through here:
// once the stop has closed the rows, later writes are refused and the run ends. Owned by
// ScheduleManager; any thread.
class ActiveRuns
{
public:
    // A token for the run's further calls; 0 when the service is stopping (the run must not go on).
    qint64 beginRun(const QString &scheduleName);
    // The run thread is done; rows waiting for their upload stay tracked.
    void endRun(qint64 run);

    // Runs `action` (a store write of the run) unless the service is stopping. False when it
    // is: nothing was written and the run ends there.
    bool write(qint64 run, const std::function<void()> &action);
    // Inserts an entity row through `insert` (which yields its id, 0 on failure) and tracks it
    // at `stage`. 0, and nothing inserted, when the service is stopping.
    qint64 insertEntity(
        qint64 run, int stage, bool compress, const std::function<qint64()> &insert);
    // Writes a new stage of a tracked row through `action`; a final stage ends its tracking.
    // False, and nothing written, when the service is stopping.
    bool writeStage(qint64 entityId, int stage, const std::function<void()> &action);
    // The upload result, written through `action` (false when the store refused it) whatever
    // the state; the row is no longer tracked once it is written. A result the store refused
    // is tried again every few seconds until it lands, and by a stop instead of its
    // interruption: the upload is done, whatever the store said then.
    void finishUpload(qint64 entityId, const std::function<bool()> &action);

    // Refuses every later write and closes what is still open: each tracked row gets the
    // failed stage of its step with a message naming the stop, each run one log line. Waits
    // at most a few seconds for a write in progress. Returns the number of runs closed.
    int closeForStop();

private:
    struct Run
    {
        QString name;
        bool ended = false;
        int openRows = 0;
    };
    struct Row
    {
        qint64 run = 0;
        int stage = 0;
        bool compress = false;
    };

    void forgetRow(std::map<qint64, Row>::iterator row);
    // On a thread of its own while results wait; ends when none is left or at a stop.
    void retryResults();
    void forgetRunIfDone(std::map<qint64, Run>::iterator run);

    QMutex mutex;
    bool stopping = false;
    qint64 lastRun = 0;
    std::map<qint64, Run> runs;
    std::map<qint64, Row> rows;
    std::map<qint64, std::function<bool()>> unwrittenResults;
    bool retrying = false;
};
