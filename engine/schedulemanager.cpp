// ScheduleManager's creation and its schedule table, kept registered with the dispatcher.

#include "schedulemanager.h"

#include "configcipher.h"
#include "controltext.h"
#include "ftpsetting.h"
#include "mssqlsetting.h"
#include "programpaths.h"
#include "randomtext.h"
#include "scheduleitem.h"
#include "schedulerecord.h"
#include "smbios.h"
#include "timetext.h"
#include "uniqueid.h"
#include "vantorel.h"

#include <QDebug>
#include <QMutexLocker>

#include <malloc.h>
#include <mutex>

namespace {

// Guards createInstance's one-time setup. Concurrent callers wait until it finishes, and if the
// setup throws, the next call runs it again.
std::once_flag creationFlag;
// Blocks of this size and more are mapped on their own (see createInstance).
constexpr int largeBlockBytes = 1 << 20;
// Assigned only inside the call_once in createInstance.
ScheduleManager *theInstance = nullptr;
// The machine's firmware tables, read once at start-up and kept for the life of the process.
SMBIOS *firmwareTables = nullptr;

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

// The order matters. The dispatcher is started first, then the store path is set before
// checkReadable and selectCount use it. The highest row id is read before loadConfig can register
// schedules, and coalesce makes it 0 for an empty table. closeInterruptedRuns uses that value as
// its upper bound.
ScheduleManager::ScheduleManager()
{
    StartDispatchSchedule();
    ScheduleRecord::instance()->setDatabasePath(recordStorePath());
    QString cause;
    if (!ScheduleRecord::instance()->checkReadable(cause))
        qWarning().noquote() << QStringLiteral(
            "[ERROR] record store %1 cannot be read (%2): runs are not recorded "
            "and the log and record pages fail until it is repaired or moved "
            "aside")
                                    .arg(recordStorePath(), cause);
    // Before any schedule is registered, so no run of this process has written yet.
    ScheduleRecord::instance()->selectCount(
        QStringLiteral("select coalesce(max(\"id\"), 0) as rows from my_backup_record_entity"), {},
        rowsBeforeStart);
    loadConfig(configFilePath());
    // A deviceId shorter than two characters, the empty one included, is replaced with 64 random
    // letters.
    if (deviceId.size() < 2)
        deviceId = randomLetters(64);
}

ScheduleManager::~ScheduleManager() = default;

QString ScheduleManager::recordStorePath()
{
    return QStringLiteral("%1/storage_db1.sqlite3").arg(moduleDirPath());
}

void ScheduleManager::createInstance()
{
    // mallopt runs before any digest or compression buffer can be allocated. The firmware tables
    // and the configuration key are prepared before the manager's constructor loads the
    // configuration, and the upload callback is set only once theInstance exists.
    std::call_once(creationFlag, [] {
        // Digests and compression read through 16 MiB buffers on threads of their own. glibc
        // raises its mmap threshold after the first such buffer is freed, so later ones come
        // from the threads' arenas, which keep the memory after the run. A fixed threshold keeps
        // every large block mapped on its own and handed back when it is freed.
        ::mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
        firmwareTables = new SMBIOS;
        firmwareTables->readTables();
        configFileKey();
        theInstance = new ScheduleManager;
        SetUploadCallback(&uploadCallback);
    });
}

// Every call goes through call_once, so the first caller on any thread builds the manager and all
// callers get the same pointer.
ScheduleManager *ScheduleManager::instance()
{
    createInstance();
    return theInstance;
}

// A null callback is dropped here instead of being passed to the dispatcher.
void ScheduleManager::setScheduleCallback(ScheduleDueCallback callback)
{
    if (callback)
        SetScheduleCallback(callback);
}

// Checks run in order and the first failure sets the message. The type must be 1, the name must
// not be blank after trimming, params must not be empty, and ParseScheduleExpress must accept the
// UTF-8 cron expression.
bool ScheduleManager::validateScheduleItem(const ScheduleItem &item, QString &message) const
{
    if (item.type() != 1) {
        message = QStringLiteral("无效的备份计划类型");
        return false;
    }
    if (item.name().trimmed().isEmpty()) {
        message = QStringLiteral("无效的备份计划名称");
        return false;
    }
    if (item.params().isEmpty()) {
        message = QStringLiteral("无效的备份计划参数");
        return false;
    }
    if (item.cronExpress().isEmpty()
        || !ParseScheduleExpress(utf8(item.cronExpress()).constData())) {
        message = QStringLiteral("无效的备份计划周期");
        return false;
    }
    return true;
}

// On success idOrMessage receives the new id; on failure it receives the reason. The stored copy
// gets fresh times and a cleared registration, and is registered with the dispatcher only when its
// runStatus is set. A handle of 0 or less leaves no next time.
bool ScheduleManager::addSchedule(const ScheduleItem &item, QString &idOrMessage, bool noSave)
{
    if (!validateScheduleItem(item, idOrMessage))
        return false;
    // A name goes into every log line of its runs. A file of an earlier version may hold such
    // a name (noSave: loading), which still loads and is logged escaped.
    if (!noSave && hasControlCharacters(item.name())) {
        idOrMessage = QStringLiteral("无效的备份计划名称");
        return false;
    }

    auto stored = std::make_unique<ScheduleItem>(item);
    const qint64 now = currentSecsSinceEpoch();
    stored->setCreatedTime(now);
    stored->setUpdatedTime(now);
    stored->setRunEntryId(0);
    stored->setRunNextTime(0);
    const QString id = makeUniqueId(item.name());
    stored->setUniqueId(id);

    if (stored->runStatus()) {
        const QByteArray idText = utf8(id);
        const qint64 handle
            = AddSchedule(utf8(stored->cronExpress()).constData(), idText.constData());
        stored->setRunEntryId(handle);
        if (handle > 0)
            stored->setRunNextTime(GetScheduleNextTime2(idText.constData()));
    }

    // Holds an item already stored under the same id, so that a failed save can put it back; when
    // there is none, restoring erases the new entry.
    std::optional<ScheduleItem> replaced;
    {
        QMutexLocker lock(&scheduleMutex);
        // The index is taken under the lock so concurrent adds count 1, 2, 3 ... without gaps.
        stored->setIndex(++scheduleCounter);
        // operator[] creates an empty slot for a new id, and an existing entry is replaced in
        // place.
        std::unique_ptr<ScheduleItem> &slot = schedules[id];
        if (slot)
            replaced = *slot;
        slot = std::move(stored);
        // Every change to the table bumps revision, which scheduleRevision reports to readers that
        // poll for changes.
        ++revision;
    }
    // With noSave the file is not written, so there is nothing to roll back.
    if (!noSave && !saveScheduleChange(id, replaced, idOrMessage))
        return false;
    idOrMessage = id;
    return true;
}

bool ScheduleManager::containsSchedule(const QString &uniqueId) const
{
    QMutexLocker lock(&scheduleMutex);
    return schedules.find(uniqueId) != schedules.end();
}

bool ScheduleManager::getSchedule(
    const QString &uniqueId, QString &message, ScheduleItem &out) const
{
    QMutexLocker lock(&scheduleMutex);
    const auto found = schedules.find(uniqueId);
    if (found == schedules.end()) {
        message = QStringLiteral("无效的备份计划ID");
        return false;
    }
    // The caller gets a copy made under the lock, a snapshot that later changes to the table do
    // not affect.
    out = *found->second;
    return true;
}

QList<ScheduleItem> ScheduleManager::getScheduleList() const
{
    QList<ScheduleItem> list;
    QMutexLocker lock(&scheduleMutex);
    for (const auto &entry : schedules)
        list.append(*entry.second);
    return list;
}

// Applies change under the lock and bumps revision. A missing id gives false, and the message is
// set only when a pointer is given (the run-time setters pass null).
template<class Change>
bool ScheduleManager::changeStoredSchedule(const QString &uniqueId, QString *message, Change change)
{
    QMutexLocker lock(&scheduleMutex);
    const auto found = schedules.find(uniqueId);
    if (found == schedules.end()) {
        if (message)
            *message = QStringLiteral("无效的备份计划ID");
        return false;
    }
    change(*found->second);
    ++revision;
    return true;
}

// The dispatcher is updated before the table. A changed expression is unregistered by handle and
// by id, then registered again if runStatus is set. An unchanged expression keeps its handle, or
// is unregistered when runStatus is off. Example: same expression, runStatus true, but runEntryId
// 0: handle stays 0, so runStatus is stored as false.
bool ScheduleManager::updateSchedule(const ScheduleItem &item, QString &message)
{
    const QString id = item.uniqueId();
    ScheduleItem current;
    if (!getSchedule(id, message, current))
        return false;
    if (!validateScheduleItem(item, message))
        return false;
    // The stored name stays; one sent with control characters is refused as an add refuses it.
    if (item.name() != current.name() && hasControlCharacters(item.name())) {
        message = QStringLiteral("无效的备份计划名称");
        return false;
    }

    const QByteArray idText = utf8(id);
    qint64 handle = 0;
    qint64 nextTime = 0;
    const bool expressionChanged = item.cronExpress() != current.cronExpress();
    if (expressionChanged) {
        if (current.runEntryId() > 0)
            RemoveSchedule(int(current.runEntryId()));
        RemoveSchedule2(idText.constData());
        if (item.runStatus()) {
            handle = AddSchedule(utf8(item.cronExpress()).constData(), idText.constData());
            if (handle > 0)
                nextTime = GetScheduleNextTime2(idText.constData());
        }
    } else if (current.runEntryId() > 0) {
        if (item.runStatus()) {
            handle = current.runEntryId();
            nextTime = GetScheduleNextTime2(idText.constData());
        } else {
            RemoveSchedule(int(current.runEntryId()));
            RemoveSchedule2(idText.constData());
        }
    }

    // The table may have lost the id while the dispatcher was asked.
    const bool changed = changeStoredSchedule(id, &message, [&](ScheduleItem &stored) {
        if (expressionChanged)
            stored.setCronExpress(item.cronExpress());
        stored.setParams(item.params());
        stored.setRemark(item.remark());
        stored.setCompress(item.compress());
        stored.setHashType(item.hashType());
        stored.setRunEntryId(handle);
        stored.setRunNextTime(nextTime);
        // What the file keeps and the next start registers again: what is registered now.
        stored.setRunStatus(handle > 0);
        stored.setUpdatedTime(currentSecsSinceEpoch());
    });
    if (!changed)
        return false;
    // current is the state before the update, so a failed save restores it, registration included.
    return saveScheduleChange(id, current, message);
}

// Unregistration and erasing happen before the save. A failed save puts current back and registers
// it again if it had a handle.
bool ScheduleManager::removeSchedule(const QString &uniqueId, QString &message)
{
    ScheduleItem current;
    if (!getSchedule(uniqueId, message, current))
        return false;
    if (current.runEntryId() > 0)
        RemoveSchedule(int(current.runEntryId()));
    RemoveSchedule2(utf8(uniqueId).constData());
    {
        QMutexLocker lock(&scheduleMutex);
        const auto found = schedules.find(uniqueId);
        if (found != schedules.end()) {
            found->second->markRemoved();
            schedules.erase(found);
            ++revision;
        }
    }
    return saveScheduleChange(uniqueId, current, message);
}

bool ScheduleManager::startSchedule(const QString &uniqueId, QString &message)
{
    return startScheduleSaving(uniqueId, message, true);
}

bool ScheduleManager::startScheduleNoSave(const QString &uniqueId, QString &message)
{
    return startScheduleSaving(uniqueId, message, false);
}

bool ScheduleManager::startScheduleSaving(const QString &uniqueId, QString &message, bool save)
{
    ScheduleItem current;
    if (!getSchedule(uniqueId, message, current))
        return false;
    // An already registered schedule succeeds with no change and no save.
    if (current.runEntryId() > 0)
        return true;

    const QByteArray idText = utf8(uniqueId);
    const qint64 handle = AddSchedule(utf8(current.cronExpress()).constData(), idText.constData());
    const qint64 nextTime = handle > 0 ? GetScheduleNextTime2(idText.constData()) : 0;
    // runEntryId takes the handle even when registration failed (0 or less); runStatus and the
    // next time are set only for a positive handle.
    const bool changed = changeStoredSchedule(uniqueId, &message, [&](ScheduleItem &stored) {
        stored.setRunEntryId(handle);
        if (handle > 0) {
            stored.setRunNextTime(nextTime);
            stored.setRunStatus(true);
        }
        stored.setUpdatedTime(currentSecsSinceEpoch());
    });
    if (!changed)
        return false;
    if (save)
        return saveScheduleChange(uniqueId, current, message);
    // The NoSave variants leave the file alone and record the earlier state for a later
    // saveHeldSwitches.
    holdSwitch(uniqueId, current);
    return true;
}

bool ScheduleManager::stopSchedule(const QString &uniqueId, QString &message)
{
    return stopScheduleSaving(uniqueId, message, true);
}

bool ScheduleManager::stopScheduleNoSave(const QString &uniqueId, QString &message)
{
    return stopScheduleSaving(uniqueId, message, false);
}

bool ScheduleManager::stopScheduleSaving(const QString &uniqueId, QString &message, bool save)
{
    ScheduleItem current;
    if (!getSchedule(uniqueId, message, current))
        return false;
    const bool wasRegistered = current.runEntryId() > 0;
    if (wasRegistered)
        RemoveSchedule(int(current.runEntryId()));
    RemoveSchedule2(utf8(uniqueId).constData());
    const bool changed = changeStoredSchedule(uniqueId, &message, [&](ScheduleItem &stored) {
        // updatedTime is touched only when a registration was actually removed; the other fields
        // are cleared either way.
        if (wasRegistered)
            stored.setUpdatedTime(currentSecsSinceEpoch());
        stored.setRunEntryId(0);
        stored.setRunNextTime(0);
        stored.setRunStatus(false);
    });
    if (!changed)
        return false;
    if (save)
        return saveScheduleChange(uniqueId, current, message);
    holdSwitch(uniqueId, current);
    return true;
}

// saveConfig writes the whole table. On failure only this one schedule goes back to before, and
// the message comes from saveFailureText.
bool ScheduleManager::saveScheduleChange(
    const QString &uniqueId, const std::optional<ScheduleItem> &before, QString &message)
{
    QString reason;
    if (saveConfig(&reason))
        return true;
    // What is not in the file must not stay in effect: a restart would lose it unannounced.
    restoreSchedule(uniqueId, before);
    message = saveFailureText(reason);
    return false;
}

void ScheduleManager::holdSwitch(const QString &uniqueId, const ScheduleItem &before)
{
    // emplace leaves an existing entry for the id untouched, which is how the earliest state of a
    // burst survives.
    QMutexLocker lock(&scheduleMutex);
    // The first state of a burst is what a failed save goes back to.
    heldSwitches.emplace(uniqueId, before);
}

bool ScheduleManager::saveHeldSwitches(QString &message)
{
    std::map<QString, ScheduleItem> held;
    {
        QMutexLocker lock(&scheduleMutex);
        // Taking the held states out under the lock makes later switches start a new burst; on
        // success they are simply dropped.
        held.swap(heldSwitches);
    }
    QString reason;
    if (saveConfig(&reason))
        return true;
    for (const auto &[uniqueId, before] : held)
        restoreSchedule(uniqueId, before);
    message = saveFailureText(reason);
    return false;
}

// The dispatcher is touched only when the current handle differs from the earlier one. Example:
// before had handle 5, and a stop made it 0; restoring registers the earlier expression again and
// stores the new handle, say 9, not 5.
void ScheduleManager::restoreSchedule(
    const QString &uniqueId, const std::optional<ScheduleItem> &before)
{
    qint64 handleNow = 0;
    {
        QMutexLocker lock(&scheduleMutex);
        const auto found = schedules.find(uniqueId);
        if (found != schedules.end())
            handleNow = found->second->runEntryId();
    }
    const qint64 handleBefore = before ? before->runEntryId() : 0;
    qint64 handle = handleBefore;
    qint64 nextTime = before ? before->runNextTime() : 0;
    if (handleNow != handleBefore) {
        const QByteArray idText = utf8(uniqueId);
        if (handleNow > 0)
            RemoveSchedule(int(handleNow));
        RemoveSchedule2(idText.constData());
        if (handleBefore > 0) {
            handle = AddSchedule(utf8(before->cronExpress()).constData(), idText.constData());
            nextTime = handle > 0 ? GetScheduleNextTime2(idText.constData()) : 0;
        }
    }
    {
        QMutexLocker lock(&scheduleMutex);
        if (before) {
            auto restored = std::make_unique<ScheduleItem>(*before);
            restored->setRunEntryId(handle);
            restored->setRunNextTime(nextTime);
            schedules[uniqueId] = std::move(restored);
        } else {
            const auto found = schedules.find(uniqueId);
            if (found != schedules.end()) {
                // An add that did not last gives its index back when no other came since.
                if (found->second->index() == scheduleCounter)
                    --scheduleCounter;
                schedules.erase(found);
            }
        }
        ++revision;
    }
}

bool ScheduleManager::setRunNextTime(const QString &uniqueId, qint64 value)
{
    return changeStoredSchedule(
        uniqueId, nullptr, [value](ScheduleItem &stored) { stored.setRunNextTime(value); });
}

// The next time is written only while the stored handle is still the one that fired, so a report
// from a registration since replaced or removed changes nothing. The result is still true when the
// id exists.
bool ScheduleManager::setRunNextTimeAfterDue(const QString &uniqueId, qint64 handle, qint64 value)
{
    return changeStoredSchedule(uniqueId, nullptr, [handle, value](ScheduleItem &stored) {
        if (stored.runEntryId() == handle)
            stored.setRunNextTime(value);
    });
}

// Read under the lock, since every table change increments it under that lock.
quint64 ScheduleManager::scheduleRevision() const
{
    QMutexLocker lock(&scheduleMutex);
    return revision;
}
