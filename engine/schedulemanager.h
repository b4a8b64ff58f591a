#pragma once

#include "activeruns.h"
#include "backuprunresult.h"
#include "ftpsetting.h"
#include "mssqlsetting.h"
#include "scheduleitem.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdint.h>

class QSqlDatabase;
class SqlServerLink;

// Callback the dispatcher enters when a registered schedule falls due (handle, unique id).
using ScheduleDueCallback = int (*)(int scheduleHandle, const char *uniqueId);

// The backup engine: the schedule table, its registration with the dispatcher, the SQL Server
// and FTP settings, the settings file, backup runs and the upload hand-off. One instance per
// process, created once and never destroyed. Every public operation may be called from any
// thread; readers receive copies. Calls into the dispatcher are never made under a lock.
// Defined in parts: schedulemanager.cpp (creation, the schedule table),
// schedulemanagersettings.cpp, settingsfile.cpp, sqlserveraccess.cpp (the database list),
// backuprun.cpp, filehashworker.cpp, uploadhandoff.cpp and interruptedruns.cpp.
class ScheduleManager
{
public:
    static void createInstance();
    // The record store the engine opens: "storage_db1.sqlite3" in the program's folder.
    static QString recordStorePath();
    // Creates the instance on first use, once across threads.
    static ScheduleManager *instance();

    // A null callback is ignored.
    void setScheduleCallback(ScheduleDueCallback callback);

    // Schedule operations. On failure `message` is replaced by the reason; on success it is
    // left alone, except addSchedule, which puts the new unique id into `idOrMessage`.
    bool validateScheduleItem(const ScheduleItem &item, QString &message) const;
    bool addSchedule(const ScheduleItem &item, QString &idOrMessage, bool noSave = false);
    bool containsSchedule(const QString &uniqueId) const;
    bool getSchedule(const QString &uniqueId, QString &message, ScheduleItem &out) const;
    QList<ScheduleItem> getScheduleList() const;
    // Grows with every change to the table or to a stored item; a reader that saw the same value
    // before and after may reuse what it built from the table. Any thread.
    quint64 scheduleRevision() const;
    bool updateSchedule(const ScheduleItem &item, QString &message);
    bool removeSchedule(const QString &uniqueId, QString &message);
    // False only for an id not in the table.
    bool startSchedule(const QString &uniqueId, QString &message);
    bool stopSchedule(const QString &uniqueId, QString &message);
    // The same without the save: the caller saves with saveHeldSwitches before it answers,
    // once for a burst of starts and stops.
    bool startScheduleNoSave(const QString &uniqueId, QString &message);
    bool stopScheduleNoSave(const QString &uniqueId, QString &message);
    // Saves the starts and stops made without a save since the last call. When the file cannot
    // be written, every one of them is undone (each schedule as the burst found it, its
    // registration included) and false comes with saveFailureText in message. Main thread.
    bool saveHeldSwitches(QString &message);
    // No save; false (no message) for an id not in the table.
    bool setRunNextTime(const QString &uniqueId, qint64 value);
    // After the schedule fell due under handle: stores its next due time, unless it was stopped
    // or registered anew meanwhile (that change stored its own). No save; false for an id not
    // in the table.
    bool setRunNextTimeAfterDue(const QString &uniqueId, qint64 handle, qint64 value);

    // Settings: validated, stored and saved; false and the reason otherwise (nothing stored).
    bool setFtpSetting(const FtpSetting &setting, QString &message);
    bool setMsSqlSetting(const MsSqlSetting &setting, QString &message);
    // Copies of the current settings; false when none is held.
    bool getFtpSetting(FtpSetting &out) const;
    bool getMsSqlSetting(MsSqlSetting &out) const;
    std::optional<FtpSetting> ftpSettingCopy() const;
    std::optional<MsSqlSetting> msSqlSettingCopy() const;
    QString deviceIdCopy() const;

    // The user databases of the server of the current settings.
    bool listDatabases(QStringList &names, QString &message) const;
    static bool queryDatabaseNames(
        const std::optional<MsSqlSetting> &setting, QStringList &names, QString &message);
    // `names` is appended to; the caller passes an empty list.
    static bool selectUserDatabases(QSqlDatabase &db, QStringList &names, QString &message);

    // Backup runs. executeNow returns at once; the run goes on on a detached thread.
    void executeNow(const QString &uniqueId, bool scheduled);
    void runBackup(const QString &uniqueId, bool scheduled);
    void backupDatabases(const std::optional<MsSqlSetting> &setting, const ScheduleItem &item,
        BackupRunResult &result);
    // The runs of this process and their unfinished rows.
    ActiveRuns &activeRuns() { return runs; }
    // Closes the rows that an earlier process left at an in-between stage (killed, or power
    // lost): each gets the failed stage of its step and a message naming the interruption, each
    // run one log line. Rows this process wrote are never touched. Returns the runs closed.
    int closeInterruptedRuns();

    // Digests: starts a detached thread for "md5"/"sha256" (any letter case); returns at once.
    // `which` is 1 for the backup file, 2 for the compressed file.
    void computeFileHash(
        const QString &hashType, const QString &filePath, qint64 entityId, int which);
    void fileHashWorker(
        const QString &filePath, const QString &hashType, qint64 entityId, int which);

    // Hands one file to the upload queue; true when the library queued it.
    bool uploadBackupFile(
        qint64 entityId, const QString &uniqueId, const QString &dbName, const QString &filePath);

    // Settings file. saveConfig writes configFilePath(): true once the whole file is on the
    // disk; otherwise false, the old file left as it was, the failure logged at ERROR and its
    // reason in `reason` when one is given.
    bool saveConfig(QString *reason = nullptr);
    bool saveConfigTo(const QString &path, QString *reason = nullptr);
    // Applies the file; false (and nothing changed) when it cannot be read or is not ours.
    bool loadConfig(const QString &path);
    static bool readConfigFile(const QString &path, QString &text, QString &error);

    // The settings file's key, built from the host name once while the engine is created.
    static QString configFileKey();

private:
    ScheduleManager();
    ~ScheduleManager();
    ScheduleManager(const ScheduleManager &) = delete;
    ScheduleManager &operator=(const ScheduleManager &) = delete;

    // The part of a run after its start line, on the run thread; returns early when the
    // service stops.
    void handleRun(qint64 run, const QString &uniqueId, bool scheduled, const ScheduleItem &item,
        const QStringList &names);
    // Writes a new stage of the run's row through write (false when the store refused it,
    // which the service log then tells). False when the service is stopping.
    bool writeRow(qint64 run, qint64 entityId, int stage, const QString &schedule,
        const QString &dbName, const std::function<bool()> &write);
    // The ERROR line of a store write that failed, with the store's cause.
    static void reportStoreFailure(
        const QString &schedule, qint64 rowId, const QString &dbName, const QString &what);

    bool startScheduleSaving(const QString &uniqueId, QString &message, bool save);
    bool stopScheduleSaving(const QString &uniqueId, QString &message, bool save);

    // Runs change on the stored schedule under the table lock and counts a new revision. False
    // when the id is not in the table (also when another caller removed it meanwhile), with
    // "无效的备份计划ID" in message when one is given.
    template<class Change>
    bool changeStoredSchedule(const QString &uniqueId, QString *message, Change change);

    // Saves a change just made to the stored schedule uniqueId. When the file cannot be
    // written, puts the schedule back as `before` had it (nullopt: not in the table), its
    // registration with the dispatcher included, and yields false with saveFailureText in
    // message. Main thread, no lock held.
    bool saveScheduleChange(
        const QString &uniqueId, const std::optional<ScheduleItem> &before, QString &message);
    // Puts the stored schedule uniqueId back as before had it (nullopt: not in the table),
    // with its registration. Main thread, no lock held.
    void restoreSchedule(const QString &uniqueId, const std::optional<ScheduleItem> &before);
    // Keeps before as the state a failed saveHeldSwitches goes back to, unless one is kept.
    void holdSwitch(const QString &uniqueId, const ScheduleItem &before);

    // Stores a settings value (msSqlSetting or ftpSetting) and saves it; when the file cannot
    // be written the old value is put back and false comes with saveFailureText in message.
    template<class Setting>
    bool storeSetting(std::optional<Setting> &held, const Setting &setting, QString &message);

    mutable QMutex scheduleMutex;
    std::map<QString, std::unique_ptr<ScheduleItem>> schedules;
    std::optional<MsSqlSetting> msSqlSetting;
    std::optional<FtpSetting> ftpSetting;
    qint64 scheduleCounter = 0;
    quint64 revision = 0; // guarded by scheduleMutex
    std::map<QString, ScheduleItem> heldSwitches; // guarded by scheduleMutex
    mutable QMutex settingsMutex;
    QString deviceId;
    ActiveRuns runs;
    // The highest entity row id when this process opened the store: rows up to it are of
    // earlier processes.
    qint64 rowsBeforeStart = 0;
};

// The answer of a change that could not be saved: "保存配置文件失败!" and the reason.
QString saveFailureText(const QString &reason);

// The schedule's database names: split at ",", trimmed, empty pieces dropped, order and repeats
// kept.
QStringList splitDatabaseNames(const ScheduleItem &item);

// Opens `db` from `setting` over a connection that `link` makes and checks first (see
// SqlServerLink); false and the reason otherwise, a server of a user who may not have the
// login named in it. link must be fresh and outlive the connection. Opens of other threads
// are never waited for.
bool initOdbcConnection(QSqlDatabase &db, const std::optional<MsSqlSetting> &setting,
    QString &message, SqlServerLink &link);

// Upload results from the library's threads (signature of the library's upload callback):
// writes stage 140 or 150. Always 1.
int uploadCallback(int type, const char *uniqueId, int64_t entityId, const char *text1,
    int64_t size, int64_t attempts, const char *text2, const char *text3);
