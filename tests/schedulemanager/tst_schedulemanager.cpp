// The engine's schedule table, settings and settings file, against the real dispatcher library
// and a real record store. Runs from a temporary copy of the program: the settings file and the
// record store lie beside it. A second run of the program with "--dump" starts a fresh engine
// from the same folder and prints what it loaded.

#include "backupfoldercreation.h"
#include "configcipher.h"
#include "filedigest.h"
#include "filesizelimit.h"
#include "odbcconnectionstring.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "uniqueid.h"
#include "uploadtarget.h"
#include "vantorel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prefix of every refusal of the local backup folder on safety grounds; the checks below expect it
// followed by "\r\n" and a cause that names the folder at fault.
const QString unsafeFolder = QStringLiteral("MSSQL本地备份路径不安全：不能是链接，且只能由管理员写入");

const char *const everySecond = "* * * * * ?";
// A six-field expression that the dispatcher library accepts; the validation rows use it as the
// valid baseline, so that only the column a row varies can make an item fail.
const char *const daily = "0 30 2 * * ?";

// Builds an item that addSchedule accepts as it is, so the default type passes validation; tests
// then change only the field they are about.
ScheduleItem makeItem(const QString &name, bool active, const QString &cron = QLatin1String(daily))
{
    ScheduleItem item;
    item.setName(name);
    item.setParams(QStringLiteral("db1,db2"));
    item.setCronExpress(cron);
    item.setRunStatus(active);
    item.setRemark(QStringLiteral("remark"));
    item.setHashType(QStringLiteral("sha256"));
    return item;
}

// Every test shares this one instance and its settings file, so each test removes the schedules it
// adds and leaves the list empty for the next one.
ScheduleManager *engine()
{
    return ScheduleManager::instance();
}

// SQL Server settings with Windows authentication (no login needed) and the given folder.
bool storeLocalFolder(const QString &folder, QString &message)
{
    // authType 1 needs no user or password, so whether the call succeeds depends on the folder and
    // the instance name.
    MsSqlSetting setting;
    setting.instance = QStringLiteral(".");
    setting.authType = 1;
    setting.localPath = folder;
    return engine()->setMsSqlSetting(setting, message);
}

// Tests treat a changed inode as proof that a call saved the file and an unchanged one as proof
// that it did not; returns 0 when stat fails.
ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A missing file and an empty file both give an empty array.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Decrypts the engine's settings file with this host's key; a read or decrypt failure, or JSON
// whose top level is not an object, gives an empty object, so value() lookups then read as
// undefined.
QJsonObject decryptedConfig()
{
    QString plain;
    if (!decryptConfigText(
            QString::fromUtf8(fileBytes(configFilePath())), localConfigFileKey(), plain))
        return {};
    return QJsonDocument::fromJson(plain.toUtf8()).object();
}

// Everything a load could change, for "nothing changed" comparisons.
QByteArray engineState()
{
    // Items go in getScheduleList order, so a reordering also counts as a change; the SQL and FTP
    // settings are added only when the engine holds them.
    QJsonArray list;
    for (const ScheduleItem &item : engine()->getScheduleList())
        list.append(item.toJson());
    QJsonObject state { { "list", list }, { "device", engine()->deviceIdCopy() } };
    if (const auto sql = engine()->msSqlSettingCopy())
        state.insert("sql", sql->toJson());
    if (const auto ftp = engine()->ftpSettingCopy())
        state.insert("ftp", ftp->toJson());
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

BackupRecordEntity entityRow(qint64 id)
{
    // Reads one row back through the store's own query; a missing id gives a default-constructed
    // entity, which the callers then compare field by field.
    QList<BackupRecordEntity> rows;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
        QStringLiteral("select * from my_backup_record_entity where id = ?"), { id }, rows, error);
    return rows.isEmpty() ? BackupRecordEntity() : rows.first();
}

qint64 insertEntity()
{
    // An entity needs a parent run row, so one is inserted first and its id becomes pid; the
    // entity starts at BackupDone, the stage that a callback with code 3 leaves in place in
    // uploadCallbackWritesFinalStage.
    BackupRecord record;
    record.name = QStringLiteral("run");
    const qint64 runId = ScheduleRecord::instance()->insertDataAsBackupRecord(record);
    BackupRecordEntity entity;
    entity.pid = runId;
    entity.dbName = QStringLiteral("db");
    entity.dbStage = int(DbStage::BackupDone);
    return ScheduleRecord::instance()->insertDataAsBackupRecordEntity(entity);
}

// The text of the store's newest log line.
QString lastLogText()
{
    // Orders by id descending with limit 1, so the result is the newest line only as long as ids
    // grow with each appended line.
    QList<BackupLog> rows;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupLog(
        QStringLiteral("select * from my_backup_log order by id desc limit 1"), {}, rows, error);
    return rows.value(0).text;
}

} // namespace

class TestScheduleManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void validationRefusesWithItsReason_data();
    void validationRefusesWithItsReason();
    void addGivesIdFromNameAndCountsIndex();
    void addRegistersOnlyActiveSchedules();
    void unknownIdsFailEverywhereAndAddNothing();
    void startOfRegisteredScheduleWritesNothing();
    void stopClearsAndSavesAlsoWhenStopped();
    void updateFollowsExpressionAndRegistration();
    void updateKeepsRunStatusToWhatIsRegistered_data();
    void updateKeepsRunStatusToWhatIsRegistered();
    void removeDropsItFromTheFile();
    void namesWithControlCharactersAreRefused_data();
    void namesWithControlCharactersAreRefused();
    void storeLogLinesKeepNamesOnTheirLine();
    void uploadOfANameWithControlCharactersSaysWhy();

    void settingsFileIsOneBase64LineOwnerOnly();
    void settingsValidation_data();
    void settingsValidation();
    void localFolderIsCreatedOneLevelOnly();
    void missingFolderIsMadeOnlyWhereItWillBeSafe_data();
    void missingFolderIsMadeOnlyWhereItWillBeSafe();
    void folderIsNeverMadeThroughALink();
    void backupFolderMustBeSafe_data();
    void backupFolderMustBeSafe();
    void settingsSurviveInTheFile();
    void restartReloadsHostileNamesWithFreshIndexes();
    void unreadableFilesAreKeptAsideAndChangeNothing_data();
    void unreadableFilesAreKeptAsideAndChangeNothing();
    void keptFileIsTakenBackOnceItDecryptsAgain_data();
    void keptFileIsTakenBackOnceItDecryptsAgain();
    void partsOfTheWrongTypeCostOnlyThemselves_data();
    void partsOfTheWrongTypeCostOnlyThemselves();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();

    void remotePathCollapsesSlashes_data();
    void remotePathCollapsesSlashes();
    void uploadHostBracketsIPv6_data();
    void uploadHostBracketsIPv6();
    void connectionStringQuotesValues_data();
    void connectionStringQuotesValues();
    void uploadCallbackWritesFinalStage();
    void uploadWithoutFtpSettingsIsRefused();
    void digestThreadsWriteTheirColumns();

private:
    QTemporaryDir systemRoot;
    QString programDir;
};

void TestScheduleManager::initTestCase()
{
    QVERIFY(systemRoot.isValid());
    // Set before engine() is first called in this process, so the engine sees the throwaway root
    // from the start.
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    programDir = QCoreApplication::applicationDirPath();
    // Removes a settings file left beside the program by an earlier run before the engine is first
    // built, so the empty schedule list checked below is what a fresh engine loads.
    QFile::remove(configFilePath());
    QVERIFY(engine());
    // The record store lies in the program's folder, not under the system root set above.
    QCOMPARE(ScheduleRecord::instance()->databasePath(), programDir + "/storage_db1.sqlite3");
    // The freshly built engine must already hold a device id of 64 characters.
    QCOMPARE(engine()->deviceIdCopy().size(), 64);
    QVERIFY(engine()->getScheduleList().isEmpty());
}

void TestScheduleManager::validationRefusesWithItsReason_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("cron");
    QTest::addColumn<QString>("reason");
    // Each row sets one field to a bad value; the reason column holds the exact message validation
    // must write.
    QTest::newRow("type other than 1") << 0 << "a"
                                       << "db" << daily << "无效的备份计划类型";
    QTest::newRow("name of white space") << 1 << " \t "
                                         << "db" << daily << "无效的备份计划名称";
    QTest::newRow("no params") << 1 << "a"
                               << "" << daily << "无效的备份计划参数";
    QTest::newRow("no expression") << 1 << "a"
                                   << "db"
                                   << ""
                                   << "无效的备份计划周期";
    QTest::newRow("expression the library refuses") << 1 << "a"
                                                    << "db"
                                                    << "99 * * * * ?"
                                                    << "无效的备份计划周期";
    // A params text of one blank is accepted, unlike a blank name: the empty reason means
    // validation must succeed.
    QTest::newRow("params of one blank pass") << 1 << "a"
                                              << " " << daily << "";
}

void TestScheduleManager::validationRefusesWithItsReason()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, params);
    QFETCH(QString, cron);
    QFETCH(QString, reason);
    ScheduleItem item = makeItem(name, false, cron);
    item.setType(type);
    item.setParams(params);
    QString message = QStringLiteral("untouched");
    // Validation returns true exactly when no reason is expected, and on success it must leave the
    // message alone, which the preset text "untouched" shows.
    QCOMPARE(engine()->validateScheduleItem(item, message), reason.isEmpty());
    QCOMPARE(message, reason.isEmpty() ? QStringLiteral("untouched") : reason);
}

void TestScheduleManager::addGivesIdFromNameAndCountsIndex()
{
    ScheduleItem item = makeItem(QStringLiteral("  nightly  "), false);
    // The id and index a client sends are ignored: addSchedule derives the id from the name and
    // assigns the index itself.
    item.setUniqueId(QStringLiteral("sent-by-client"));
    item.setIndex(77);
    QString first;
    QVERIFY(engine()->addSchedule(item, first));
    QVERIFY(first != QLatin1String("sent-by-client"));
    QString second;
    // "Nightly" differs from "nightly" only in letter case, and the check below requires a
    // different id.
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("Nightly"), false), second));
    QVERIFY2(first != second, "letter case makes another id");

    ScheduleItem a, b;
    QString message;
    QVERIFY(engine()->getSchedule(first, message, a));
    QVERIFY(engine()->getSchedule(second, message, b));
    // Each add gets the next index, one more than the add before it.
    QCOMPARE(b.index(), a.index() + 1);
    QCOMPARE(a.uniqueId(), first);
    // createdTime holds seconds since the epoch, and a new item starts with updatedTime equal to
    // it.
    QVERIFY(a.createdTime() > 1000000000);
    QCOMPARE(a.updatedTime(), a.createdTime());

    // Same name up to surrounding blanks: same id, the stored item is replaced.
    QString again;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("nightly"), false), again));
    QCOMPARE(again, first);
    // One removal by the shared id covers both adds of "nightly", since the second add replaced
    // the first.
    QVERIFY(engine()->removeSchedule(first, message));
    QVERIFY(engine()->removeSchedule(second, message));
}

void TestScheduleManager::addRegistersOnlyActiveSchedules()
{
    QString stoppedId, activeId, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("stopped"), false), stoppedId));
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("active"), true), activeId));
    ScheduleItem stopped, active;
    QVERIFY(engine()->getSchedule(stoppedId, message, stopped));
    QVERIFY(engine()->getSchedule(activeId, message, active));
    // A stopped schedule holds no dispatcher entry and no next time; an active one gets a positive
    // entry id and a next time in the future.
    QCOMPARE(stopped.runEntryId(), 0);
    QCOMPARE(stopped.runNextTime(), 0);
    QVERIFY(active.runEntryId() > 0);
    QVERIFY(active.runNextTime() > QDateTime::currentSecsSinceEpoch());
    // GetScheduleNextTime2 asks the dispatcher directly by unique id and gives 0 for an id it has
    // not registered; the active item's stored next time must match the dispatcher's.
    QCOMPARE(GetScheduleNextTime2(stoppedId.toUtf8().constData()), 0);
    QCOMPARE(GetScheduleNextTime2(activeId.toUtf8().constData()), active.runNextTime());
    QVERIFY(engine()->removeSchedule(stoppedId, message));
    QVERIFY(engine()->removeSchedule(activeId, message));
    // After removal the dispatcher no longer knows the active id.
    QCOMPARE(GetScheduleNextTime2(activeId.toUtf8().constData()), 0);
}

void TestScheduleManager::unknownIdsFailEverywhereAndAddNothing()
{
    const QString unknown = QStringLiteral("123abc");
    const auto before = engine()->getScheduleList().size();
    QString message;
    ScheduleItem out;
    QVERIFY(!engine()->containsSchedule(unknown));
    // setRunNextTime takes no message and reports failure only through its return value.
    QVERIFY(!engine()->setRunNextTime(unknown, 5));
    QVERIFY(!engine()->getSchedule(unknown, message, out));
    QCOMPARE(message, QStringLiteral("无效的备份计划ID"));
    message.clear();
    ScheduleItem item = makeItem(QStringLiteral("x"), false);
    item.setUniqueId(unknown);
    QVERIFY(!engine()->updateSchedule(item, message));
    QCOMPARE(message, QStringLiteral("无效的备份计划ID"));
    // The three operations share one signature, so a list of member pointers runs each with the
    // same checks for the same message.
    for (auto operation : { &ScheduleManager::removeSchedule, &ScheduleManager::startSchedule,
             &ScheduleManager::stopSchedule }) {
        message.clear();
        QVERIFY(!(engine()->*operation)(unknown, message));
        QCOMPARE(message, QStringLiteral("无效的备份计划ID"));
    }
    // None of the failed calls may have inserted an item.
    QCOMPARE(engine()->getScheduleList().size(), before);
}

void TestScheduleManager::startOfRegisteredScheduleWritesNothing()
{
    QString id, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("to start"), false), id));
    // Inode after the add's save; the first start, which registers the schedule, must change it,
    // and a second start must not.
    const ino_t afterAdd = inodeOf(configFilePath());
    QVERIFY(engine()->startSchedule(id, message));
    ScheduleItem started;
    QVERIFY(engine()->getSchedule(id, message, started));
    QVERIFY(started.runStatus());
    QVERIFY(started.runEntryId() > 0);
    const ino_t afterStart = inodeOf(configFilePath());
    QVERIFY2(afterStart != afterAdd, "a start that registers saves");

    // Starting an already registered schedule keeps the same dispatcher entry and writes nothing,
    // as the unchanged inode below shows.
    QVERIFY(engine()->startSchedule(id, message));
    ScheduleItem again;
    QVERIFY(engine()->getSchedule(id, message, again));
    QCOMPARE(again.runEntryId(), started.runEntryId());
    QCOMPARE(inodeOf(configFilePath()), afterStart);
    QVERIFY(engine()->removeSchedule(id, message));
}

void TestScheduleManager::stopClearsAndSavesAlsoWhenStopped()
{
    QString id, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("to stop"), true), id));
    QVERIFY(engine()->setRunNextTime(id, 0));
    QVERIFY(engine()->stopSchedule(id, message));
    ScheduleItem stopped;
    QVERIFY(engine()->getSchedule(id, message, stopped));
    QVERIFY(!stopped.runStatus());
    QCOMPARE(stopped.runEntryId(), 0);
    QCOMPARE(GetScheduleNextTime2(id.toUtf8().constData()), 0);

    // The inode is taken after the first stop's save, so only the second stop can change it.
    const ino_t before = inodeOf(configFilePath());
    QVERIFY(engine()->stopSchedule(id, message));
    QVERIFY2(inodeOf(configFilePath()) != before, "stopping a stopped schedule still saves");
    QVERIFY(engine()->removeSchedule(id, message));
}

void TestScheduleManager::updateFollowsExpressionAndRegistration()
{
    QString id, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("to update"), false), id));
    ScheduleItem stored;
    QVERIFY(engine()->getSchedule(id, message, stored));

    // Same expression while stopped: never registered, whatever the item says.
    ScheduleItem change = makeItem(QStringLiteral("renamed is ignored"), true);
    // The update is addressed by uniqueId; params and compress from the sent item are applied, the
    // sent name is not.
    change.setUniqueId(id);
    change.setParams(QStringLiteral("other"));
    change.setCompress(true);
    QVERIFY(engine()->updateSchedule(change, message));
    ScheduleItem updated;
    QVERIFY(engine()->getSchedule(id, message, updated));
    QCOMPARE(updated.runEntryId(), 0);
    QCOMPARE(updated.name(), QStringLiteral("to update"));
    QCOMPARE(updated.params(), QStringLiteral("other"));
    QVERIFY(updated.compress());
    // index and createdTime are kept from the stored item, whatever the sent item holds.
    QCOMPARE(updated.index(), stored.index());
    QCOMPARE(updated.createdTime(), stored.createdTime());

    // A new expression with runStatus set registers under it.
    change.setCronExpress(QStringLiteral("0 0 4 * * ?"));
    QVERIFY(engine()->updateSchedule(change, message));
    QVERIFY(engine()->getSchedule(id, message, updated));
    QVERIFY(updated.runEntryId() > 0);
    QCOMPARE(updated.cronExpress(), QStringLiteral("0 0 4 * * ?"));
    // GetScheduleExpress reads the expression the dispatcher holds under the new entry id, which
    // must be the one just stored.
    QCOMPARE(
        QString::fromUtf8(GetScheduleExpress(int(updated.runEntryId()))), updated.cronExpress());

    // Same expression, runStatus cleared: unregistered.
    change.setRunStatus(false);
    QVERIFY(engine()->updateSchedule(change, message));
    QVERIFY(engine()->getSchedule(id, message, updated));
    QCOMPARE(updated.runEntryId(), 0);
    QCOMPARE(GetScheduleNextTime2(id.toUtf8().constData()), 0);

    // An update with an invalid field is refused with that field's validation reason, here the one
    // for empty params.
    ScheduleItem invalid = change;
    invalid.setParams(QString());
    QVERIFY(!engine()->updateSchedule(invalid, message));
    QCOMPARE(message, QStringLiteral("无效的备份计划参数"));
    QVERIFY(engine()->removeSchedule(id, message));
}

void TestScheduleManager::updateKeepsRunStatusToWhatIsRegistered_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("newExpression");
    QTest::addColumn<bool>("sentRunStatus");
    QTest::addColumn<bool>("registered");
    // Expected registration after an update: a stopped schedule registers only when a new
    // expression is sent with runStatus set; a running one stays registered only when sent with
    // runStatus set, whatever the expression.
    QTest::newRow("stopped, same expression, sent running") << false << false << true << false;
    QTest::newRow("stopped, new expression, sent running") << false << true << true << true;
    QTest::newRow("stopped, new expression, sent stopped") << false << true << false << false;
    QTest::newRow("running, same expression, sent stopped") << true << false << false << false;
    QTest::newRow("running, same expression, sent running") << true << false << true << true;
    QTest::newRow("running, new expression, sent stopped") << true << true << false << false;
    QTest::newRow("running, new expression, sent running") << true << true << true << true;
}

// The stored runStatus is what the next start registers again: it says what is registered.
void TestScheduleManager::updateKeepsRunStatusToWhatIsRegistered()
{
    QFETCH(bool, running);
    QFETCH(bool, newExpression);
    QFETCH(bool, sentRunStatus);
    QFETCH(bool, registered);
    QString id, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("run state"), running), id));

    ScheduleItem change = makeItem(QStringLiteral("run state"), sentRunStatus);
    change.setUniqueId(id);
    if (newExpression)
        change.setCronExpress(QStringLiteral("0 15 4 * * ?"));
    QVERIFY(engine()->updateSchedule(change, message));

    ScheduleItem updated;
    QVERIFY(engine()->getSchedule(id, message, updated));
    // The stored entry id, the dispatcher's next time and the stored runStatus must all agree with
    // the expected registration.
    QCOMPARE(updated.runEntryId() > 0, registered);
    QCOMPARE(GetScheduleNextTime2(id.toUtf8().constData()) > 0, registered);
    QCOMPARE(updated.runStatus(), registered);
    QVERIFY(engine()->removeSchedule(id, message));
}

void TestScheduleManager::removeDropsItFromTheFile()
{
    QString keep, drop, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("keep"), false), keep));
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("drop"), true), drop));
    // The decrypted file counts its items in ScheduleTotal; 2 holds because every earlier test
    // removed what it added and each add has already saved.
    QCOMPARE(decryptedConfig().value("ScheduleTotal").toInt(), 2);
    QVERIFY(engine()->removeSchedule(drop, message));
    QVERIFY(!engine()->containsSchedule(drop));
    const QJsonObject file = decryptedConfig();
    QCOMPARE(file.value("ScheduleTotal").toInt(), 1);
    // The file's list keeps only the remaining item, identified by its uniqueId.
    QCOMPARE(
        file.value("ScheduleList").toArray().first().toObject().value("uniqueId").toString(), keep);
    QVERIFY(engine()->removeSchedule(keep, message));
}

void TestScheduleManager::namesWithControlCharactersAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb");
    // A line break followed by text shaped like a whole log entry.
    QTest::newRow("a forged log line")
        << QStringLiteral("x\n2026-12-15 03:00:01.000 INFO backup nightly -> sales success");
    QTest::newRow("terminal escape") << QStringLiteral("a\x1b[2Jb");
    // U+2028 is the Unicode line separator, refused like the ASCII control characters.
    QTest::newRow("line separator") << QStringLiteral("a\u2028b");
}

// A name goes into every log line of its runs, as the other settings texts go into commands.
void TestScheduleManager::namesWithControlCharactersAreRefused()
{
    QFETCH(QString, name);
    const QByteArray before = engineState();
    QString message;
    // addSchedule's text argument carries the reason on failure; the refusal must leave the engine
    // state unchanged byte for byte.
    QVERIFY(!engine()->addSchedule(makeItem(name, true), message));
    QCOMPARE(message, QStringLiteral("无效的备份计划名称"));
    QCOMPARE(engineState(), before);

    QString id;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("plain"), false), id));
    ScheduleItem renamed;
    QVERIFY(engine()->getSchedule(id, message, renamed));
    // Although updateFollowsExpressionAndRegistration shows that a changed name is not applied, a
    // name with control characters makes the whole update fail.
    renamed.setName(name);
    QVERIFY(!engine()->updateSchedule(renamed, message));
    QCOMPARE(message, QStringLiteral("无效的备份计划名称"));
    QVERIFY(engine()->removeSchedule(id, message));
}

// The store's log keeps each line on one line whatever a name in it holds.
void TestScheduleManager::storeLogLinesKeepNamesOnTheirLine()
{
    // The expected text shows the store writing a line break as the two characters \n and the
    // escape byte as \x1b, so the name stays inside one log line.
    const QString forged = QStringLiteral("x\n2026-12-15 03:00:01 INFO sales success\x1b[2J");
    ScheduleRecord::instance()->appendLog(1, QStringLiteral("执行任务名 %1 开始备份").arg(forged));
    QCOMPARE(lastLogText(),
        QStringLiteral("执行任务名 x\\n2026-12-15 03:00:01 INFO sales success\\x1b[2J 开始备份"));
}

// A database's name from the server names its file; the library takes no such file name.
void TestScheduleManager::uploadOfANameWithControlCharactersSaysWhy()
{
    FtpSetting ftp;
    ftp.address = QStringLiteral("127.0.0.1");
    ftp.authUser = ftp.authPassword = QStringLiteral("u");
    ftp.serverPath = QStringLiteral("/up");
    QString message;
    QVERIFY(engine()->setFtpSetting(ftp, message));
    // Id "no such id" and a database name holding a line break; the call fails, and the newest log
    // line gives the cause with both control characters escaped.
    QVERIFY(!engine()->uploadBackupFile(
        1, QStringLiteral("no such id"), QStringLiteral("x\ny"), QStringLiteral("/tmp/x\ny.bak")));
    QCOMPARE(lastLogText(),
        QStringLiteral(
            "执行任务名 no such id 上传数据库 x\\ny 失败: 上传未能排队 (AddUpload2 0): the "
            "remote name /up/x\\ny.bak holds control characters, which an FTP command "
            "cannot carry"));
}

void TestScheduleManager::settingsFileIsOneBase64LineOwnerOnly()
{
    QVERIFY(engine()->saveConfig());
    const QByteArray bytes = fileBytes(configFilePath());
    QVERIFY(!bytes.isEmpty());
    // The whole file is one base64 text without line breaks, and its decoded length is a whole
    // number of 16-byte blocks.
    QVERIFY(!bytes.contains('\n'));
    QCOMPARE(QByteArray::fromBase64(bytes).size() % 16, 0);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(configFilePath()).constData(), &info), 0);
    // Only the owner may read or write the file.
    QCOMPARE(int(info.st_mode & 0777), 0600);
    const QJsonObject file = decryptedConfig();
    QCOMPARE(file.value("DeviceId").toString(), engine()->deviceIdCopy());
    QVERIFY(file.value("ScheduleList").isArray());

    // An existing file with wider rights is narrowed by the next save.
    QFile::setPermissions(configFilePath(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
            | QFileDevice::ReadGroup);
    // A save over a file that others may read must leave it at 0600 again.
    QVERIFY(engine()->saveConfig());
    QCOMPARE(::stat(QFile::encodeName(configFilePath()).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

void TestScheduleManager::settingsValidation_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QJsonObject>("value");
    QTest::addColumn<QString>("reason");
    // A complete FTP setting that passes; each row changes or drops one key, so only that key can
    // cause the refusal.
    const QJsonObject ftp { { "address", "127.0.0.1" }, { "port", 21 }, { "authUser", "u" },
        { "authPassword", "p" }, { "serverPath", "/up" } };
    // Both helpers take the object by value, so each row gets its own copy and the baselines stay
    // unchanged.
    auto with = [](QJsonObject object, const char *key, const QJsonValue &value) {
        object.insert(QLatin1String(key), value);
        return object;
    };
    auto without = [](QJsonObject object, const char *key) {
        object.remove(QLatin1String(key));
        return object;
    };
    QTest::newRow("ftp address blank") << true << with(ftp, "address", " ") << "无效的ftp地址";
    QTest::newRow("ftp user empty") << true << with(ftp, "authUser", "") << "无效的Ftp账号或口令";
    QTest::newRow("ftp password blank")
        << true << with(ftp, "authPassword", "  ") << "无效的Ftp账号或口令";
    QTest::newRow("ftp path empty") << true << with(ftp, "serverPath", "") << "Ftp默认路径未设置";
    // Control characters would end a value or a command early where the text is written.
    const QString nul(QChar(0));
    QTest::newRow("ftp address with a line break")
        << true << with(ftp, "address", "127.0.0.1\r\nUSER x") << "无效的ftp地址";
    QTest::newRow("ftp user with a NUL")
        << true << with(ftp, "authUser", "u" + nul + "x") << "无效的Ftp账号或口令";
    QTest::newRow("ftp password with a tab")
        << true << with(ftp, "authPassword", "p\tq") << "无效的Ftp账号或口令";
    QTest::newRow("ftp path with a line break")
        << true << with(ftp, "serverPath", "/up\nDELE x") << "无效的Ftp默认路径";

    // Its localPath, the system temporary folder, is refused by the last row, so each other row's
    // expected reason shows that its own field is checked before the folder's safety.
    const QJsonObject sql { { "instance", "." }, { "port", 1433 }, { "authType", 2 },
        { "authUser", "sa" }, { "authPassword", "pw" }, { "localPath", QDir::tempPath() } };
    QTest::newRow("sql instance blank")
        << false << with(sql, "instance", " ") << "无效的MSSQL实例名";
    QTest::newRow("sql login without password")
        << false << with(sql, "authPassword", "") << "无效的MSSQL账号或口令";
    // A password holding "};" has a reason of its own; a lone "}" passes through
    // odbcAttributeValue unchanged inside braces, as a row further down shows.
    QTest::newRow("sql password the driver cannot carry")
        << false << with(sql, "authPassword", "a};b") << "MSSQL账号或口令不能包含“};”";
    QTest::newRow("sql local path empty")
        << false << with(sql, "localPath", "") << "MSSQL本地备份路径未设置";
    // Settings without one read as port 0, with which the driver picks a port of its own.
    QTest::newRow("sql without a port") << false << without(sql, "port") << "无效的MSSQL端口";
    QTest::newRow("sql port out of range")
        << false << with(sql, "port", 65536) << "无效的MSSQL端口";
    QTest::newRow("sql local path parent missing")
        << false << with(sql, "localPath", QDir::tempPath() + "/no-such-parent-x/y")
        << "MSSQL本地备份路径不存在";
    QTest::newRow("sql instance with a line break")
        << false << with(sql, "instance", "x\r\ny") << "无效的MSSQL实例名";
    QTest::newRow("sql password with DEL")
        << false << with(sql, "authPassword", "p\x7fq") << "无效的MSSQL账号或口令";
    // U+0085 lies in the C1 control range and is refused like the C0 controls and DEL.
    QTest::newRow("sql password with a C1 control")
        << false << with(sql, "authPassword", QString("p") + QChar(0x85)) << "无效的MSSQL账号或口令";
    // With authType 1 the user name is still checked for control characters.
    QTest::newRow("windows login with an escape")
        << false << with(with(sql, "authType", 1), "authUser", "a\x1b[2J")
        << "无效的MSSQL账号或口令";
    QTest::newRow("sql local path with a line break")
        << false << with(sql, "localPath", QDir::tempPath() + "/x\ny") << "无效的MSSQL本地备份路径";
    // Expects the system temporary folder to have mode 1777, reported after the refusal prefix and
    // a line break.
    QTest::newRow("sql local path writable by everyone")
        << false << with(sql, "localPath", QDir::tempPath())
        << unsafeFolder + "\r\n" + QDir::tempPath()
            + " may be read, searched or written by others (mode 1777)";
}

void TestScheduleManager::settingsValidation()
{
    QFETCH(bool, ftp);
    QFETCH(QJsonObject, value);
    QFETCH(QString, reason);
    // Snapshots of memory and of the file's bytes before the call; a refusal must change neither.
    const QByteArray before = engineState();
    const QByteArray fileBefore = fileBytes(configFilePath());
    QString message;
    const bool stored = ftp ? engine()->setFtpSetting(FtpSetting(value), message)
                            : engine()->setMsSqlSetting(MsSqlSetting(value), message);
    QVERIFY(!stored);
    QCOMPARE(message, reason);
    QCOMPARE(engineState(), before);
    QCOMPARE(fileBytes(configFilePath()), fileBefore);
}

void TestScheduleManager::localFolderIsCreatedOneLevelOnly()
{
    QTemporaryDir dir;
    MsSqlSetting setting;
    setting.instance = QStringLiteral(".");
    setting.authType = 1; // Windows authentication needs no login
    // Only the last path component is missing, so a single mkdir creates it; the name is not
    // ASCII.
    setting.localPath = dir.path() + QStringLiteral("/备份");
    QString message;
    QVERIFY(engine()->setMsSqlSetting(setting, message));
    QVERIFY(QFileInfo(setting.localPath).isDir());
    MsSqlSetting stored;
    // The stored setting keeps the exact path and the authentication type.
    QVERIFY(engine()->getMsSqlSetting(stored));
    QCOMPARE(stored.localPath, setting.localPath);
    QCOMPARE(stored.authType, 1);
}

void TestScheduleManager::missingFolderIsMadeOnlyWhereItWillBeSafe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    // kind decides how the parent of the missing folder is prepared below: left as mkdir made it,
    // given a mode, given to uid 65534, or replaced by a link.
    QTest::newRow("in a folder of root's") << "root's" << true;
    QTest::newRow("in a sticky folder writable by everyone") << "1777" << true;
    QTest::newRow("below a link of nobody's to a folder of root's") << "nobody's link" << false;
    QTest::newRow("below a link to a folder of root's") << "link" << false;
    QTest::newRow("where a link to nowhere is") << "dangling link" << false;
    QTest::newRow("in a folder writable by everyone") << "0777" << false;
    QTest::newRow("in a folder writable by its group") << "0775" << false;
    QTest::newRow("in a folder of nobody's") << "nobody's" << false;
}

// The folder is made as root: where it would be refused, nothing is made, here or at the end of
// a link.
void TestScheduleManager::missingFolderIsMadeOnlyWhereItWillBeSafe()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    // Giving a file to another user needs root, so the rows involving uid 65534 are skipped
    // otherwise.
    if (kind.contains(QLatin1String("nobody")) && ::geteuid() != 0)
        QSKIP("giving a file to nobody needs root");
    QTemporaryDir top;
    QDir dir(top.path());
    QVERIFY(dir.mkdir(QStringLiteral("target")));
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(dir.mkdir(QStringLiteral("parent")));
    const QString parent = dir.filePath(QStringLiteral("parent"));
    QString folder = parent + QStringLiteral("/backups");
    const QByteArray parentName = QFile::encodeName(parent);
    // For the link kinds "parent" is replaced either by a link to target, so that parent/backups
    // lies inside target, or, for the dangling case, by a real folder holding a link "backups"
    // that points at the missing target/backups.
    if (kind.endsWith(QLatin1String("link"))) {
        QVERIFY(dir.rmdir(QStringLiteral("parent")));
        if (kind == QLatin1String("dangling link")) {
            QVERIFY(dir.mkdir(QStringLiteral("parent")));
            QVERIFY(QFile::link(target + QStringLiteral("/backups"), folder));
        } else {
            QVERIFY(QFile::link(target, parent));
            // lchown changes the owner of the link itself, not of the folder it points to.
            if (kind == QLatin1String("nobody's link"))
                QCOMPARE(::lchown(parentName.constData(), 65534, 65534), 0);
        }
    } else if (kind == QLatin1String("nobody's")) {
        QCOMPARE(::chown(parentName.constData(), 65534, 65534), 0);
    } else if (kind != QLatin1String("root's")) {
        // Any other kind is an octal mode: "0775" parses to 0775 and is applied to the parent.
        QCOMPARE(::chmod(parentName.constData(), mode_t(kind.toUInt(nullptr, 8))), 0);
    }

    QString message;
    QCOMPARE(storeLocalFolder(folder, message), accepted);
    // In every row nothing may appear at target/backups, the place that each link here leads to.
    QCOMPARE(QFileInfo(target + QStringLiteral("/backups")).exists(), false);
    if (accepted) {
        QVERIFY(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink());
        return;
    }
    QVERIFY2(message.startsWith(unsafeFolder + QStringLiteral("\r\n")), qPrintable(message));
    // For the link kinds the folder path resolves into target or is the dangling link itself, so
    // only the other kinds can check that nothing exists there.
    if (!kind.endsWith(QLatin1String("link")))
        QVERIFY(!QFileInfo::exists(folder));
}

// A link that turns up on the way after the place was checked leads nowhere either.
void TestScheduleManager::folderIsNeverMadeThroughALink()
{
    QTemporaryDir top;
    QDir dir(top.path());
    QVERIFY(dir.mkpath(QStringLiteral("target/inner")));
    // "linked" points at target, so both paths below would end inside target if a link on the way
    // were followed.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("linked"))));
    for (const char *path : { "linked/backups", "linked/inner/backups" }) {
        // makeBackupFolder is called directly, without the settings checks; after each refusal
        // target must still hold only "inner", and inner must hold nothing.
        QVERIFY(!makeBackupFolder(dir.filePath(QString::fromLatin1(path))));
        QVERIFY(QDir(dir.filePath(QStringLiteral("target"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot) == QStringList { "inner" });
        QVERIFY(QDir(dir.filePath(QStringLiteral("target/inner"))).isEmpty());
    }
    // Along a path without links the folder is made.
    QVERIFY(makeBackupFolder(dir.filePath(QStringLiteral("target/backups"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("target/backups"))).isDir());
    // Something there already.
    QVERIFY(!makeBackupFolder(dir.filePath(QStringLiteral("target/backups"))));
}

void TestScheduleManager::backupFolderMustBeSafe_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("cause");
    // others.arg("%1", "0777") yields "%1 may be read, searched or written by others (mode 0777)":
    // %1 stays a placeholder that the test fills with the folder's path later.
    const QString others
        = QStringLiteral("%1 may be read, searched or written by others (mode %2)");
    QTest::newRow("created by the service") << "created" << true << "";
    QTest::newRow("owner only") << "0700" << true << "";
    QTest::newRow("under a sticky folder writable by everyone") << "under sticky" << true << "";
    QTest::newRow("a link to a safe folder") << "link" << false << "%1 is a link or lies under one";
    QTest::newRow("reached through a linked folder")
        << "through link" << false << "%1 is a link or lies under one";
    QTest::newRow("writable by everyone") << "0777" << false << others.arg("%1", "0777");
    // Group rights are refused with the group id in the message; these rows expect group 0.
    QTest::newRow("writable by its group")
        << "0770" << false
        << "%1 gives rights to its group 0, which is not the SQL Server account's own (mode 0770)";
    // The usual mkdir mode: SQL Server writes the whole backup before the service narrows it.
    QTest::newRow("others may read and search") << "0755" << false << others.arg("%1", "0755");
    QTest::newRow("others may search") << "0701" << false << others.arg("%1", "0701");
    QTest::newRow("its group may read (root's, no SQL Server account)")
        << "0750" << false
        << "%1 gives rights to its group 0, which is not the SQL Server account's own (mode 0750)";
    // Mode 1777 on the backup folder itself is refused, while the same mode on a parent is
    // accepted in the sticky row above.
    QTest::newRow("sticky and writable by everyone") << "1777" << false << others.arg("%1", "1777");
    QTest::newRow("owned by nobody")
        << "nobody's" << false
        << "%1 belongs to uid 65534 (nobody), not to root or the SQL Server's account";
    // For the rows starting with "under" the fault lies with the parent, which the message names
    // instead of the folder.
    QTest::newRow("in a folder writable by everyone")
        << "under 0777" << false << "%1 may be written by others and has no sticky bit (mode 0777)";
    QTest::newRow("in a folder of nobody's")
        << "under nobody's" << false
        << "%1 belongs to uid 65534 (nobody), not to root or the SQL Server's account";
}

// A user who may add or rename entries in the folder, or above it, could plant a link where
// the service is about to write as root.
void TestScheduleManager::backupFolderMustBeSafe()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QFETCH(QString, cause);
    if (kind.contains(QLatin1String("nobody")) && ::geteuid() != 0)
        QSKIP("giving a folder to nobody needs root");
    QTemporaryDir top;
    QDir dir(top.path());
    const auto mode = [](const QString &path, mode_t bits) {
        return ::chmod(QFile::encodeName(path).constData(), bits) == 0;
    };
    const auto giveToNobody = [](const QString &path) {
        return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    QVERIFY(dir.mkpath(QStringLiteral("safe")));
    const QString safe = dir.filePath(QStringLiteral("safe"));
    // The folder defaults to top/backups; the kinds below replace or prepare it, and "created"
    // leaves it missing, so that storing the setting must create it.
    QString folder = dir.filePath(QStringLiteral("backups"));
    if (kind == QLatin1String("link")) {
        // The folder itself is a link to "safe".
        QVERIFY(QFile::link(safe, folder));
    } else if (kind == QLatin1String("through link")) {
        QVERIFY(QFile::link(safe, dir.filePath(QStringLiteral("linked"))));
        // The path runs through a link, and backups itself does not exist yet.
        folder = dir.filePath(QStringLiteral("linked/backups"));
    } else if (kind.startsWith(QLatin1String("under"))) {
        const QString parent = dir.filePath(QStringLiteral("parent"));
        QVERIFY(dir.mkdir(QStringLiteral("parent")));
        if (kind == QLatin1String("under nobody's"))
            QVERIFY(giveToNobody(parent));
        else
            QVERIFY(mode(parent, kind == QLatin1String("under sticky") ? 01777 : 0777));
        folder = parent + QStringLiteral("/backups");
        // The folder itself is owner-only, so only the parent's state can cause a refusal.
        QVERIFY(dir.mkpath(folder));
        QVERIFY(mode(folder, 0700));
    } else if (kind != QLatin1String("created")) {
        QVERIFY(dir.mkdir(QStringLiteral("backups")));
        if (kind == QLatin1String("nobody's"))
            QVERIFY(giveToNobody(folder));
        else
            QVERIFY(mode(folder, mode_t(kind.toUInt(nullptr, 8))));
    }

    QString message;
    QCOMPARE(storeLocalFolder(folder, message), accepted);
    // A refusal names the folder at fault: the folder, or the one above it.
    const QString named
        = kind.startsWith(QLatin1String("under")) ? QFileInfo(folder).path() : folder;
    if (!accepted)
        QCOMPARE(message, unsafeFolder + QStringLiteral("\r\n") + cause.arg(named));
    struct stat status;
    // A folder that storing the setting created must end with mode 0700 exactly, special bits
    // included, which the 07777 mask takes into account.
    if (kind == QLatin1String("created"))
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &status) == 0
            && (status.st_mode & 07777) == 0700);
}

void TestScheduleManager::settingsSurviveInTheFile()
{
    FtpSetting ftp;
    // An IPv6 address and a semicolon in the password must come back from the file unchanged.
    ftp.address = QStringLiteral("::1");
    ftp.port = 2121;
    ftp.authUser = QStringLiteral("user");
    ftp.authPassword = QStringLiteral("pa;ss");
    ftp.serverPath = QStringLiteral("/backups");
    QString message;
    QVERIFY(engine()->setFtpSetting(ftp, message));
    const QJsonObject file = decryptedConfig();
    QCOMPARE(file.value("FtpSetting").toObject(), ftp.toJson());
    // Storing the FTP settings also writes the SQL settings stored earlier into the file.
    QCOMPARE(file.value("MsSqlSetting").toObject(), engine()->msSqlSettingCopy()->toJson());
}

void TestScheduleManager::restartReloadsHostileNamesWithFreshIndexes()
{
    // The names hold JSON quoting characters, brackets and braces, line breaks, 10000 characters
    // and non-ASCII text; each must come back from the file identical.
    const QStringList names = { QStringLiteral("quote \" and ' apostrophe"),
        QStringLiteral("[bracket]} {brace"), QStringLiteral("line\nbreak\r\n"),
        QString(10000, QLatin1Char('n')), QStringLiteral("每日备份") };
    QStringList ids;
    for (const QString &name : names) {
        QString id;
        // A request may no longer store a line break in a name; a file of an earlier version
        // may hold one (the adds after it save the file).
        QVERIFY(engine()->addSchedule(makeItem(name, true), id, name.contains(QLatin1Char('\n'))));
        ids.append(id);
    }
    const QList<ScheduleItem> before = engine()->getScheduleList();
    QTest::qWait(1100); // a fresh createdTime is a later second

    QProcess fresh;
    fresh.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--dump") });
    QVERIFY(fresh.waitForFinished(30000));
    QCOMPARE(fresh.exitCode(), 0);
    // The child prints one JSON object with the keys list, device and ftp.
    const QJsonObject dump = QJsonDocument::fromJson(fresh.readAllStandardOutput()).object();
    const QJsonArray loaded = dump.value("list").toArray();
    QCOMPARE(loaded.size(), before.size());
    QCOMPARE(dump.value("device").toString(), engine()->deviceIdCopy());
    QCOMPARE(dump.value("ftp").toObject(), engine()->ftpSettingCopy()->toJson());

    // Indexes count from 1 in the file's order (ascending id), which is the table's order.
    for (int i = 0; i < loaded.size(); ++i) {
        const ScheduleItem item(loaded.at(i).toObject());
        const ScheduleItem &old = before.at(i);
        QCOMPARE(item.uniqueId(), old.uniqueId());
        QCOMPARE(item.name(), old.name());
        QCOMPARE(item.index(), qint64(i + 1));
        // createdTime is set again when the file is loaded, hence the wait above.
        QVERIFY(item.createdTime() > old.createdTime());
        // Every item was added active, so the fresh engine registers each one with the dispatcher
        // again as it loads.
        QVERIFY(item.runEntryId() > 0);
    }
    QString message;
    for (const QString &id : ids)
        QVERIFY(engine()->removeSchedule(id, message));
}

void TestScheduleManager::unreadableFilesAreKeptAsideAndChangeNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("keptAside");
    QString otherHost;
    // Encrypted with a key other than this host's, so decrypting it here must fail.
    QVERIFY(encryptConfigText(QStringLiteral("{\"DeviceId\": \"x\", \"ScheduleList\": []}"),
        QStringLiteral("0123456789abcdef0123456789abcdef01234567"), otherHost));
    // Encrypts with this host's key, so these rows decrypt but hold JSON whose top level is not an
    // object.
    auto ours = [](const QByteArray &json) {
        QString text;
        encryptConfigText(QString::fromUtf8(json), localConfigFileKey(), text);
        return text.toUtf8();
    };
    // The file the engine has saved by this point, used as a readable base for the damaged copies.
    const QByteArray good = fileBytes(configFilePath());
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("truncated") << good.left(good.size() / 2) << true;
    QTest::newRow("cut inside a block") << good.left(good.size() - 7) << true;
    QByteArray damaged = good;
    // Swaps one base64 letter in the middle: "A" becomes "B" and anything else becomes "A", so the
    // character always changes.
    damaged[damaged.size() / 2] = damaged.at(damaged.size() / 2) == 'A' ? 'B' : 'A';
    QTest::newRow("one damaged letter") << damaged << true;
    QTest::newRow("not base64") << QByteArray("%%%% not a settings file %%%%") << true;
    QTest::newRow("written on another host (host renamed)") << otherHost.toUtf8() << true;
    QTest::newRow("json array") << ours("[1, 2, 3]") << true;
    QTest::newRow("json string") << ours("\"text\"") << true;
    // Left for the service, which says it in its log.
    QTest::newRow("in a command's process: left in place") << good.left(good.size() / 2) << false;
}

void TestScheduleManager::unreadableFilesAreKeptAsideAndChangeNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keptAside);
    QString id;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("present"), false), id));
    // State with one item present, which a failed load must keep.
    const QByteArray before = engineState();

    const QString path = QDir(programDir).filePath(QStringLiteral("bad-cfg.dat"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Only the service, which the manager names in this variable, sets a file aside.
    if (keptAside)
        qputenv("CORVANE_SCM_SERVICE", "corvane-agent");
    const bool loaded = engine()->loadConfig(path);
    // Unset right after the load, so later loads run as a command's process again.
    qunsetenv("CORVANE_SCM_SERVICE");
    QVERIFY(!loaded);
    QCOMPARE(engineState(), before);
    const QStringList aside
        = QDir(programDir).entryList({ QStringLiteral("bad-cfg.dat.unreadable-*") }, QDir::Files);
    if (keptAside) {
        // Out of the way of the next save, which would otherwise replace it.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(aside.size(), 1);
        // The kept copy's name is the file's name, ".unreadable-" and 14 digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^bad-cfg\\.dat\\.unreadable-\\d{14}$"))
                     .match(aside.first())
                     .hasMatch(),
            qPrintable(aside.first()));
        const QString kept = QDir(programDir).filePath(aside.first());
        // The kept copy holds the rejected content byte for byte.
        QCOMPARE(fileBytes(kept), content);
        QFile::remove(kept);
    } else {
        QCOMPARE(fileBytes(path), content);
        QVERIFY(aside.isEmpty());
        QFile::remove(path);
    }
    QString message;
    QVERIFY(engine()->removeSchedule(id, message));
}

void TestScheduleManager::keptFileIsTakenBackOnceItDecryptsAgain_data()
{
    QTest::addColumn<bool>("decrypts");
    QTest::addColumn<bool>("savedSince");
    QTest::addColumn<bool>("takenBack");
    // A kept copy comes back only if it decrypts and no file has been saved at the path since.
    QTest::newRow("old host name back, nothing saved since") << true << false << true;
    QTest::newRow("old host name back, but a file was saved since") << true << true << false;
    QTest::newRow("still another host's key") << false << false << false;
}

void TestScheduleManager::keptFileIsTakenBackOnceItDecryptsAgain()
{
    QFETCH(bool, decrypts);
    QFETCH(bool, savedSince);
    QFETCH(bool, takenBack);
    const QString path = QDir(programDir).filePath(QStringLiteral("moved-cfg.dat"));
    // The copy's name has the form the unreadable-file test expects: the path, ".unreadable-" and
    // 14 digits.
    const QString kept = path + QStringLiteral(".unreadable-20260101020304");
    // The file a renamed host kept aside: written with this host's key, or with another one.
    QString id;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("kept schedule"), false), id));
    // saveConfigTo writes the current state, with the new item, under the kept name; the item is
    // then removed from memory, so only the copy holds it.
    QVERIFY(engine()->saveConfigTo(kept));
    QString message;
    QVERIFY(engine()->removeSchedule(id, message));
    if (!decrypts) {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The copy is overwritten with other base64 text, which this row expects not to decrypt.
        file.write("c29tZW9uZSBlbHNlJ3Mga2V5IHdyb3RlIHRoaXMgZmlsZS4uLi4=");
    }
    const QByteArray keptBytes = fileBytes(kept);
    if (savedSince)
        QVERIFY(engine()->saveConfigTo(path));
    const QByteArray savedBytes = savedSince ? fileBytes(path) : QByteArray();

    // loadConfig succeeds when it finds a file saved at the path or takes the copy back; in the
    // third row it finds neither.
    const bool loaded = engine()->loadConfig(path);
    QCOMPARE(loaded, takenBack || savedSince);
    const bool hasKept = engine()->containsSchedule(id);
    QCOMPARE(hasKept, takenBack);
    // The copy stays where it was kept.
    QCOMPARE(fileBytes(kept), keptBytes);
    if (takenBack) {
        // Taking back copies the kept file to the path byte for byte, without read rights for
        // group or others and without write rights for others.
        QCOMPARE(fileBytes(path), keptBytes);
        QVERIFY(!(QFileInfo(path).permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
        QVERIFY(engine()->removeSchedule(id, message));
    } else if (savedSince) {
        QCOMPARE(fileBytes(path), savedBytes);
    } else {
        // With nothing to take back, the path stays missing.
        QVERIFY(!QFile::exists(path));
    }
    QFile::remove(path);
    QFile::remove(kept);
}

void TestScheduleManager::partsOfTheWrongTypeCostOnlyThemselves_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("scheduleLoads");
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<bool>("sqlSettingsEmptied");
    const QByteArray item = QJsonDocument(makeItem(QStringLiteral("typed"), false).toJson())
                                .toJson(QJsonDocument::Compact);
    const QByteArray ftp = "{\"address\": \"typed.example\", \"authUser\": \"u\", "
                           "\"authPassword\": \"p\", \"serverPath\": \"/t\"}";
    // A list that is not an array loses only the schedules; the device id and the FTP settings
    // still load.
    QTest::newRow("schedule list not an array")
        << "{\"DeviceId\": \"typed-device\", \"ScheduleList\": 5, \"FtpSetting\": " + ftp + "}"
        << false << "typed-device" << false;
    // An SQL settings value that is an array is read as an empty setting, while the list loads.
    QTest::newRow("settings not an object: read as empty")
        << "{\"DeviceId\": \"typed-device\", \"ScheduleList\": [" + item
            + "], \"MsSqlSetting\": [1]}"
        << true << "typed-device" << true;
    // A numeric device id reads as empty after this load; the list and the FTP settings still
    // load.
    QTest::newRow("device id a number: a fresh one is made at start")
        << "{\"DeviceId\": 7, \"ScheduleList\": [" + item + "], \"FtpSetting\": " + ftp + "}"
        << true << "" << false;
}

void TestScheduleManager::partsOfTheWrongTypeCostOnlyThemselves()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, scheduleLoads);
    QFETCH(QString, deviceId);
    QFETCH(bool, sqlSettingsEmptied);
    // Copies of the state before the load, used both for the comparisons and to put the engine
    // back at the end.
    const auto sqlBefore = engine()->msSqlSettingCopy();
    const auto ftpBefore = engine()->ftpSettingCopy();
    QVERIFY(sqlBefore && ftpBefore);
    const QString deviceBefore = engine()->deviceIdCopy();
    auto typedId = [] {
        for (const ScheduleItem &item : engine()->getScheduleList()) {
            if (item.name() == QLatin1String("typed"))
                return item.uniqueId();
        }
        return QString();
    };

    // Encrypts with this host's key and writes typed-cfg.dat beside the program; every call
    // overwrites the same file and returns its path.
    auto write = [this](const QByteArray &plain) {
        QString text;
        encryptConfigText(QString::fromUtf8(plain), localConfigFileKey(), text);
        const QString path = QDir(programDir).filePath(QStringLiteral("typed-cfg.dat"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.toUtf8());
        return path;
    };
    const QString path = write(json);
    QVERIFY(engine()->loadConfig(path));
    // A file that loads is left where it is.
    QVERIFY(QFile::exists(path));
    const QString itemId = typedId();
    QCOMPARE(!itemId.isEmpty(), scheduleLoads);
    QCOMPARE(engine()->deviceIdCopy(), deviceId);
    if (sqlSettingsEmptied) {
        QCOMPARE(engine()->msSqlSettingCopy()->toJson(), MsSqlSetting(QJsonObject()).toJson());
    } else {
        QCOMPARE(engine()->msSqlSettingCopy()->toJson(), sqlBefore->toJson());
        QCOMPARE(engine()->ftpSettingCopy()->address, QStringLiteral("typed.example"));
    }

    // Put the engine back as it was.
    QString message;
    if (scheduleLoads)
        QVERIFY(engine()->removeSchedule(itemId, message));
    // The restore file holds no ScheduleList; only the device id and both settings are put back
    // and compared.
    const QJsonObject restore { { "DeviceId", deviceBefore }, { "MsSqlSetting", sqlBefore->toJson() },
        { "FtpSetting", ftpBefore->toJson() } };
    QVERIFY(engine()->loadConfig(write(QJsonDocument(restore).toJson())));
    QCOMPARE(engine()->deviceIdCopy(), deviceBefore);
    QCOMPARE(engine()->msSqlSettingCopy()->toJson(), sqlBefore->toJson());
    QFile::remove(path);
}

void TestScheduleManager::failedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("change");
    // One row per kind of change that saves the file.
    for (const char *change : { "add", "update", "remove", "start", "stop", "ftp", "sql" })
        QTest::newRow(change) << QString::fromLatin1(change);
}

// A disk that fills up while the file is written (the file size limit stops the write): the
// change is refused with the cause, nothing of it stays in memory or with the dispatcher, and
// the old file is left whole.
void TestScheduleManager::failedSaveChangesNothing()
{
    QFETCH(QString, change);
    QString running, stopped, message;
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("kept running"), true), running));
    QVERIFY(engine()->addSchedule(makeItem(QStringLiteral("kept stopped"), false), stopped));
    QTemporaryDir folder;
    // A safe folder stored first, so that the "sql" row has valid settings to replace and can fail
    // only when saving.
    QVERIFY(storeLocalFolder(folder.path(), message));
    const QByteArray oldFile = fileBytes(configFilePath());
    QVERIFY(!oldFile.isEmpty());
    // The dispatcher's handle changes when a registration is put back; whether there is one
    // does not.
    const auto state = [] {
        QJsonDocument document = QJsonDocument::fromJson(engineState());
        QJsonObject root = document.object();
        QJsonArray list;
        for (const QJsonValue &value : root.value("list").toArray()) {
            QJsonObject item = value.toObject();
            // Keeps only whether the entry id is positive: entry 12 before and entry 15 after both
            // read as true.
            item.insert("runEntryId", item.value("runEntryId").toVariant().toLongLong() > 0);
            list.append(item);
        }
        root.insert("list", list);
        return root;
    };
    const QJsonObject before = state();
    const qint64 nextTime = GetScheduleNextTime2(running.toUtf8().constData());
    QVERIFY(nextTime > 0);

    // The limit is in force only up to the reset() below, so it affects only the one change under
    // test and none of the checks that follow.
    auto limit = std::make_unique<FileSizeLimit>(16);
    QVERIFY(limit->isValid());
    bool done = true;
    ScheduleItem item;
    if (change == "add") {
        QString id;
        done = engine()->addSchedule(makeItem(QStringLiteral("new one"), true), id);
        // addSchedule's text argument carries the id on success and the reason on failure, so it
        // is copied into message for the checks below.
        message = id;
    } else if (change == "update") {
        QVERIFY(engine()->getSchedule(running, message, item));
        item.setCronExpress(QStringLiteral("0 15 4 * * ?"));
        item.setRemark(QStringLiteral("changed"));
        done = engine()->updateSchedule(item, message);
    } else if (change == "remove") {
        done = engine()->removeSchedule(running, message);
    } else if (change == "start") {
        done = engine()->startSchedule(stopped, message);
    } else if (change == "stop") {
        done = engine()->stopSchedule(running, message);
    } else if (change == "ftp") {
        FtpSetting ftp;
        ftp.address = QStringLiteral("lost.example");
        ftp.authUser = ftp.authPassword = ftp.serverPath = QStringLiteral("x");
        done = engine()->setFtpSetting(ftp, message);
    } else {
        // A folder of its own makes the SQL setting a real change.
        QTemporaryDir other;
        done = storeLocalFolder(other.path(), message);
    }
    limit.reset();

    QVERIFY(!done);
    QVERIFY2(message.startsWith(QStringLiteral("保存配置文件失败!\r\n")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("File too large")), qPrintable(message));
    // Memory, the registrations and the running schedule's next time must be as they were before
    // the change.
    QCOMPARE(state(), before);
    QCOMPARE(GetScheduleNextTime2(running.toUtf8().constData()), nextTime);
    QVERIFY(GetScheduleNextTime2(stopped.toUtf8().constData()) <= 0);
    // makeUniqueId gives the id that "new one" would have received; it must not be registered
    // either.
    QVERIFY(
        GetScheduleNextTime2(makeUniqueId(QStringLiteral("new one")).toUtf8().constData()) <= 0);
    QCOMPARE(fileBytes(configFilePath()), oldFile);
    const QStringList leftovers
        = QDir(programDir).entryList({ QStringLiteral("backup-cfg2.dat*") }, QDir::Files);
    // Only backup-cfg2.dat itself may remain, with no second file whose name begins with it.
    QCOMPARE(leftovers, QStringList { QStringLiteral("backup-cfg2.dat") });

    // Saved again once the disk has room.
    QVERIFY(engine()->removeSchedule(running, message));
    QVERIFY(engine()->removeSchedule(stopped, message));
    QVERIFY(GetScheduleNextTime2(running.toUtf8().constData()) <= 0);
    QCOMPARE(decryptedConfig().value("ScheduleList").toArray().size(), 0);
}

void TestScheduleManager::remotePathCollapsesSlashes_data()
{
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("remote");
    QTest::newRow("one word") << "up"
                              << "/up/f.bak";
    QTest::newRow("word with slashes") << "/up/"
                                       << "/up/f.bak";
    // A server path of only "/" gives the bare file name without a leading slash.
    QTest::newRow("single slash") << "/"
                                  << "f.bak";
    // A missing leading slash is added, and inner slashes are kept.
    QTest::newRow("two levels") << "a/b"
                                << "/a/b/f.bak";
}

void TestScheduleManager::remotePathCollapsesSlashes()
{
    QFETCH(QString, serverPath);
    QFETCH(QString, remote);
    // uploadFileName reduces the local path to its file name, f.bak here, before it is joined to
    // the server path.
    QCOMPARE(
        uploadRemotePath(serverPath, uploadFileName(QStringLiteral("/var/bak/f.bak"))), remote);
}

void TestScheduleManager::uploadHostBracketsIPv6_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv6 loopback") << "::1" << 21 << "[::1]:21";
    // A zone after % stays inside the brackets together with the address.
    QTest::newRow("IPv6 with a numeric zone") << "fe80::1%2" << 21 << "[fe80::1%2]:21";
    QTest::newRow("IPv6 with a named zone") << "fe80::1%eth0" << 2121 << "[fe80::1%eth0]:2121";
    // IPv4 addresses and host names are joined to the port with a colon and no brackets.
    QTest::newRow("IPv4") << "127.0.0.1" << 2121 << "127.0.0.1:2121";
    QTest::newRow("name") << "ftp.example" << 21 << "ftp.example:21";
}

void TestScheduleManager::uploadHostBracketsIPv6()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, host);
    QCOMPARE(uploadHostText(address, port), host);
}

void TestScheduleManager::connectionStringQuotesValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "pw"
                           << "pw";
    // Values holding ";" or "=" or "{" are wrapped in braces.
    QTest::newRow("semicolon") << "a;b"
                               << "{a;b}";
    QTest::newRow("equals") << "a=b"
                            << "{a=b}";
    QTest::newRow("opening brace") << "a{b"
                                   << "{a{b}";
    // A "}" inside the value is not doubled: a}b becomes {a}b}.
    QTest::newRow("closing brace kept") << "a}b"
                                        << "{a}b}";
    // A leading or trailing blank also forces braces; an inner blank does not.
    QTest::newRow("leading blank") << " a"
                                   << "{ a}";
    QTest::newRow("trailing blank") << "a "
                                    << "{a }";
    QTest::newRow("inner blank") << "a b"
                                 << "a b";
}

void TestScheduleManager::connectionStringQuotesValues()
{
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(odbcAttributeValue(value), written);
    // The instance text "\%2" keeps a literal %2 in the expected string, since arg() below
    // replaces only %1, the lowest placeholder.
    const QString sql = odbcConnectionStringSqlAuth(QStringLiteral("127.0.0.1"),
        QStringLiteral("\\%2"), QStringLiteral("master"), 1433, QStringLiteral("sa"), value);
    QCOMPARE(sql,
        QStringLiteral(
            "DRIVER={SQL Server};SERVER=127.0.0.1\\%2;DATABASE=master;PORT=1433;UID=sa;PWD=%1;"
            "WSID=.")
            .arg(written));
    QVERIFY(!sql.contains(QLatin1String("Trusted_connection")));
    // Windows authentication carries no UID or PWD and puts WSID before Trusted_connection.
    QCOMPARE(odbcConnectionStringWindowsAuth(
                 QStringLiteral("127.0.0.1"), QString(), QStringLiteral("master"), 1433),
        QStringLiteral("DRIVER={SQL Server};SERVER=127.0.0.1;DATABASE=master;PORT=1433;WSID=.;"
                       "Trusted_connection=yes"));
}

void TestScheduleManager::uploadCallbackWritesFinalStage()
{
    const qint64 failed = insertEntity();
    const qint64 done = insertEntity();
    const qint64 other = insertEntity();
    QVERIFY(failed > 0 && done > 0 && other > 0);
    // 590 ASCII bytes plus one three-byte UTF-8 character, longer than the 511 characters the
    // stored message is cut to.
    const QByteArray longText = QByteArray(590, 'x') + "尾";
    // Code 5 stores an upload failure with the two texts joined by "-", code 4 a success with the
    // URL, and code 3 changes nothing; each call returns 1.
    QCOMPARE(
        uploadCallback(5, "id", failed, "db", 1, 1, "connect failed", longText.constData()), 1);
    QCOMPARE(uploadCallback(4, "id", done, "db", 1, 1, "ftp://127.0.0.1:21/up/f.bak", ""), 1);
    QCOMPARE(uploadCallback(3, "id", other, "db", 1, 1, "x", "y"), 1);
    // Null texts, an unknown id and a negative value still return 1.
    QCOMPARE(uploadCallback(5, nullptr, 999999, nullptr, -1, 0, nullptr, nullptr), 1);

    const BackupRecordEntity f = entityRow(failed);
    QCOMPARE(f.dbStage, int(DbStage::UploadFailed));
    // The joined message is cut to 511 characters.
    QCOMPARE(f.uploadMessage.size(), 511);
    QVERIFY(f.uploadMessage.startsWith(QLatin1String("connect failed-xxx")));
    const BackupRecordEntity d = entityRow(done);
    QCOMPARE(d.dbStage, int(DbStage::UploadDone));
    QCOMPARE(d.uploadUrl, QStringLiteral("ftp://127.0.0.1:21/up/f.bak"));
    QCOMPARE(d.uploadStatus, 1);
    // A success stores status 1 and the message "ok" rather than the empty text passed in.
    QCOMPARE(d.uploadMessage, QStringLiteral("ok"));
    QCOMPARE(entityRow(other).dbStage, int(DbStage::BackupDone));
}

void TestScheduleManager::uploadWithoutFtpSettingsIsRefused()
{
    // This process holds FTP settings by now; a fresh engine without a file has none.
    QTemporaryDir dir;
    // The copy runs from a fresh folder that holds no settings file, so its engine starts without
    // FTP settings.
    QVERIFY(
        QFile::copy(QCoreApplication::applicationFilePath(), dir.filePath(QStringLiteral("tst"))));
    QProcess fresh;
    fresh.start(dir.filePath(QStringLiteral("tst")), { QStringLiteral("--upload-without-ftp") });
    QVERIFY(fresh.waitForFinished(30000));
    QCOMPARE(fresh.exitCode(), 0);
    // The child exits 0 only when the upload was refused, and the refusal appears on its standard
    // error.
    QVERIFY(fresh.readAllStandardError().contains("[ERROR] ftp is not setting..."));
}

void TestScheduleManager::digestThreadsWriteTheirColumns()
{
    QTemporaryDir dir;
    const QString backup = dir.filePath(QStringLiteral("库_1.bak"));
    const QString empty = dir.filePath(QStringLiteral("空.7z"));
    QFile file(backup);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 3 MiB and 5 bytes of "q"; the expected digest is computed below from the same bytes.
    file.write(QByteArray(3 * 1024 * 1024 + 5, 'q'));
    file.close();
    // An empty file, created by opening it for writing.
    QFile(empty).open(QIODevice::WriteOnly);

    const qint64 sha = insertEntity();
    const qint64 capitals = insertEntity();
    // The last argument picks the column pair: 1 writes dbFileHashValue and 2 writes
    // dbFileHashValue2, as the checks below show.
    engine()->computeFileHash(QStringLiteral("sha256"), backup, sha, 1);
    engine()->computeFileHash(QStringLiteral("sha256"), empty, sha, 2);
    // An upper-case "MD5" and a missing file for the other entity; neither may write anything.
    engine()->computeFileHash(QStringLiteral("MD5"), backup, capitals, 1);
    engine()->computeFileHash(
        QStringLiteral("md5"), dir.filePath(QStringLiteral("missing")), capitals, 2);

    // The digests run on other threads, so the row is polled for up to 10 s.
    QVERIFY(QTest::qWaitFor([&] {
        return !entityRow(sha).dbFileHashValue2.isEmpty()
            && !entityRow(sha).dbFileHashValue.isEmpty();
    }, 10000));
    const BackupRecordEntity row = entityRow(sha);
    QCOMPARE(row.dbFileHashType, int(FileHashType::Sha256));
    QCOMPARE(row.dbFileHashValue,
        QString::fromLatin1(QCryptographicHash::hash(
            QByteArray(3 * 1024 * 1024 + 5, 'q'), QCryptographicHash::Sha256)
                                .toHex()));
    // The digest of the empty file.
    QCOMPARE(row.dbFileHashValue2,
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    // A real digest of the same file takes far less than this; nothing must have come.
    QTest::qWait(500);
    const BackupRecordEntity none = entityRow(capitals);
    // Nothing was written for "MD5" or for the missing file.
    QCOMPARE(none.dbFileHashType, 0);
    QVERIFY(none.dbFileHashValue.isEmpty());
    QCOMPARE(none.dbFileHashType2, 0);
}

// Child modes that the tests start through QProcess: --dump prints the loaded state as one JSON
// object on standard output; --upload-without-ftp exits 0 when the upload is refused and 1 when it
// goes ahead; any other mode gives 2.
static int runChild(const QString &mode)
{
    ScheduleManager *manager = ScheduleManager::instance();
    if (mode == QLatin1String("--dump")) {
        QJsonArray list;
        for (const ScheduleItem &item : manager->getScheduleList())
            list.append(item.toJson());
        QJsonObject out { { "list", list }, { "device", manager->deviceIdCopy() } };
        if (const auto ftp = manager->ftpSettingCopy())
            out.insert("ftp", ftp->toJson());
        QTextStream(stdout) << QJsonDocument(out).toJson();
        return 0;
    }
    if (mode == QLatin1String("--upload-without-ftp"))
        return manager->uploadBackupFile(
                   1, QStringLiteral("id"), QStringLiteral("db"), QStringLiteral("/tmp/x"))
            ? 1
            : 0;
    return 2;
}

int main(int argc, char **argv)
{
    // The application object exists before any engine use, since the record store's path is
    // checked against applicationDirPath.
    QCoreApplication app(argc, argv);
    // Only a single argument other than --help that names one of the two modes runs as a child;
    // any other option falls through to QTest, which reads its own options.
    if (argc == 2 && QByteArray(argv[1]).startsWith("--") && QByteArray(argv[1]) != "--help") {
        const QString mode = QString::fromLocal8Bit(argv[1]);
        if (mode == QLatin1String("--dump") || mode == QLatin1String("--upload-without-ftp"))
            return runChild(mode);
    }
    TestScheduleManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_schedulemanager.moc"
