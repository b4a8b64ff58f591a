// Backup runs end to end: the engine against the test SQL Server (real FreeTDS ODBC driver
// through unixODBC and Qt's QODBC3), the real dispatcher and upload library, a loopback FTP
// server and the real record store. Runs from a temporary copy of the program. Child runs of
// the program ("--fresh-run") give an engine that never held settings.

#include "archivepath.h"
#include "fileprobe.h"
#include "freeport.h"
#include "ftpfixture.h"
#include "recordcodes.h"
#include "schedulemanager.h"
#include "schedulerecord.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shorthand for the one process-wide engine; every test drives it, so SQL Server and FTP settings
// one test changes stay in force for later tests until put back, as the restore guards and
// leaveSmallFolder do.
ScheduleManager *engine()
{
    return ScheduleManager::instance();
}

// The shared server's list: the system databases, then names that test quoting (a closing bracket,
// an apostrophe, non-Latin text, a blank), the two ReportServer names the listing must leave out,
// and "broken", "vanishing" and "blocked", which the `server` member's start options single out.
QList<TdsDatabase> serverDatabases()
{
    QList<TdsDatabase> list = TdsFixture::systemDatabases();
    list << TdsDatabase { QStringLiteral("ReportServer"), 5 }
         << TdsDatabase { QStringLiteral("ReportServerTempDB"), 6 }
         << TdsDatabase { QStringLiteral("sales"), 7 } << TdsDatabase { QStringLiteral("b]1"), 8 }
         << TdsDatabase { QStringLiteral("o'k"), 9 } << TdsDatabase { QStringLiteral("每日库"), 10 }
         << TdsDatabase { QStringLiteral("two words"), 11 }
         << TdsDatabase { QStringLiteral("broken"), 12 }
         << TdsDatabase { QStringLiteral("vanishing"), 13 }
         << TdsDatabase { QStringLiteral("blocked"), 14 };
    return list;
}

// Returns an empty array when the file cannot be opened, so callers compare against a file they
// have already checked.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives up after two minutes; returns an empty string on success and a message with the tool's
// standard error otherwise, so a QCOMPARE with QString() shows the cause. Standard output goes to
// `out` only on success.
QString runTool(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2")
            .arg(program, QString::fromLocal8Bit(process.readAllStandardError()));
    if (out)
        *out = process.readAllStandardOutput();
    return QString();
}

// Entity rows of one run, one per distinct database named in the schedule, in dbIndex order; the
// query's error text is dropped, so a failed query reads as no rows.
QList<BackupRecordEntity> entitiesOfRun(qint64 runId)
{
    QList<BackupRecordEntity> rows;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupRecordEntity(
        QStringLiteral("select * from my_backup_record_entity where pid = ? order by dbIndex"),
        { runId }, rows, error);
    return rows;
}

// Reads the newest run of a schedule straight from the record store's SQLite file over its own
// connection, named "peek", and fills `record` when given. Returns 0 while the schedule has no run
// yet, which runToTheEnd polls for.
qint64 lastRunId(const QString &uniqueId, BackupRecord *record = nullptr)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
    db.setDatabaseName(ScheduleRecord::instance()->databasePath());
    qint64 id = 0;
    if (db.open()) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral(
            "select id, trigger, compress, dbCounter, dbFailed from my_backup_record "
            "where scheduleId = ? order by id desc limit 1"));
        query.addBindValue(uniqueId);
        if (query.exec() && query.next()) {
            id = query.value(0).toLongLong();
            if (record) {
                record->id = id;
                record->trigger = query.value(1).toInt();
                record->compress = query.value(2).toInt();
                record->dbCounter = query.value(3).toInt();
                record->dbFailed = query.value(4).toInt();
            }
        }
        db.close();
    }
    // The last handle must be dropped before removeDatabase; Qt otherwise warns that the "peek"
    // connection is still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    return id;
}

// The cron expression, seconds first, names 03:00 on 1 January, so the tests start every run
// themselves. An empty id means the engine refused the schedule.
QString addSchedule(
    const QString &name, const QString &params, bool compress, const QString &hashType)
{
    ScheduleItem item;
    item.setName(name);
    item.setParams(params);
    item.setCronExpress(QStringLiteral("0 0 3 1 1 ?"));
    item.setCompress(compress);
    item.setHashType(hashType);
    QString id;
    return engine()->addSchedule(item, id) ? id : QString();
}

// The stages the tests take as a row's end: a failed backup or any upload outcome. BackupDone is
// not among them, since an upload still follows it.
bool isFinal(int stage)
{
    return stage == int(DbStage::BackupFailed) || stage == int(DbStage::UploadDone)
        || stage == int(DbStage::UploadFailed) || stage == int(DbStage::UploadReadyFailed);
}

// Starts a manual run of the schedule and waits until the run has `rows` entity rows, each at a
// final stage and, where given, done by `finished`. The run's id, 0 when that did not happen.
qint64 runToTheEnd(const QString &uniqueId, int rows,
    const std::function<bool(const BackupRecordEntity &)> &finished = {})
{
    // The run is found by polling the schedule's newest record; each caller uses a newly added
    // schedule, so the first id seen belongs to this run.
    engine()->executeNow(uniqueId, false);
    qint64 runId = 0;
    if (!QTest::qWaitFor([&] { return (runId = lastRunId(uniqueId)) > 0; }, 60000))
        return 0;
    // Rows can still appear or move on while the run works, so the count and every row's stage are
    // checked together on each poll, for up to two minutes.
    const bool ended = QTest::qWaitFor(
        [&] {
            const QList<BackupRecordEntity> found = entitiesOfRun(runId);
            return found.size() == rows
                && std::all_of(found.begin(), found.end(), [&](const BackupRecordEntity &row) {
                       return isFinal(row.dbStage) && (!finished || finished(row));
                   });
        },
        120000);
    return ended ? runId : 0;
}

// Log lines newer than `mark`, oldest first; with a mark taken before a run, only that run's lines
// and any later ones come back.
QList<BackupLog> logLinesAfter(qint64 mark)
{
    QList<BackupLog> logs;
    QString error;
    ScheduleRecord::instance()->selectListDataAsBackupLog(
        QStringLiteral("select * from my_backup_log where id > ? order by id"), { mark }, logs,
        error);
    return logs;
}

// The newest log line's id, or 0 for an empty log; read before a run to serve as the mark for
// logLinesAfter.
qint64 lastLogId()
{
    const QList<BackupLog> logs = logLinesAfter(0);
    return logs.isEmpty() ? 0 : logs.last().id;
}

// Files and folders directly in `folder`, the dot entries excluded; empty for a folder that does
// not exist.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

// Whether main gave the program a mount namespace of its own (as root).
bool ownMounts = false;

} // namespace

// QTest runs these slots in declaration order; they share the test server, the FTP server and the
// engine's settings made in initTestCase, and the tests that change the engine's SQL Server or FTP
// settings put them back to the shared ones before they end.
class TestBackupRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passwordsReachTheServerUnchanged_data();
    void passwordsReachTheServerUnchanged();
    void listHoldsUserDatabasesOnly();
    void instanceCannotAddConnectionAttributes_data();
    void instanceCannotAddConnectionAttributes();
    void connectionFailuresCarryTheDriverText_data();
    void connectionFailuresCarryTheDriverText();
    void onlyListedNamesReachTheStatement();
    void endToEndManualRun();
    void userTextIsSubstitutedOnce();
    void failedCompressionUploadsTheBackupFile_data();
    void failedCompressionUploadsTheBackupFile();
    void failedUploadsLeaveAnErrorLine();
    void failedBackupsAreErrorLinesAndLeaveNoFile_data();
    void failedBackupsAreErrorLinesAndLeaveNoFile();
    void databaseNamesStayInTheBackupFolder();
    void folderThatBecameUnsafeStopsTheRun();
    void freshEngineWithoutSettings();

private:
    // Points uploads at the loopback FTP fixture, into "/incoming/" under its home, which the
    // upload checks read back.
    FtpSetting uploadSetting() const;
    // A tmpfs of `size` (e.g. "2m") in this process's own mount namespace, as the backup folder
    // of a test SQL Server started on it; the engine's settings go back at the end.
    QString smallBackupFolder(const QString &size);
    // Starts the server and lets the engine back up from it into the folder.
    bool backUpOnto(TdsFixture &own, const QString &folder);
    // Puts the shared server and the "bak'dir" folder back into the engine's settings, then
    // detaches the tmpfs.
    void leaveSmallFolder(const QString &folder);

    // Exported as CORVANE_SYSTEM_ROOT in initTestCase before the engine is first asked for.
    QTemporaryDir systemRoot;
    // Parent of the backup folders; "bak'dir" inside it is the shared default, its apostrophe
    // making the engine double quotes in the BACKUP statement.
    QTemporaryDir backups;
    // The shared server. Its password holds a ";", and its start options name the databases it
    // mishandles: "broken" fails its BACKUP, "vanishing" leaves no file, and "blocked" fails its
    // compression.
    TdsFixture server { serverDatabases(), QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-size"), QStringLiteral("300000"),
            QStringLiteral("--fail-backup"), QStringLiteral("broken"), QStringLiteral("--no-file"),
            QStringLiteral("vanishing"), QStringLiteral("--block-compressed"),
            QStringLiteral("blocked") } };
    // Loopback FTP server whose home folder the upload checks read.
    FtpFixture ftp;
};

// The system root goes into the environment before engine() is first called; the engine then gets
// the shared server, with "bak'dir" as its backup folder, and the loopback FTP server.
void TestBackupRun::initTestCase()
{
    QVERIFY(systemRoot.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(systemRoot.path()));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY2(ftp.start(&error), qPrintable(error));
    QVERIFY(engine());
    QString message;
    QVERIFY2(engine()->setMsSqlSetting(
                 tdsSqlSetting(server, backups.filePath(QStringLiteral("bak'dir"))), message),
        qPrintable(message));
    QVERIFY2(engine()->setFtpSetting(uploadSetting(), message), qPrintable(message));
}

FtpSetting TestBackupRun::uploadSetting() const
{
    FtpSetting upload;
    upload.address = QStringLiteral("127.0.0.1");
    upload.port = ftp.port();
    upload.authUser = ftp.user();
    upload.authPassword = ftp.password();
    upload.serverPath = QStringLiteral("/incoming/");
    return upload;
}

// Each password holds a character a connection string treats specially: ";", "=", braces, or
// blanks at its ends.
void TestBackupRun::passwordsReachTheServerUnchanged_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("semicolon") << "s3cret;Pw";
    QTest::newRow("equals and semicolon") << "a=b;c";
    QTest::newRow("surrounding blanks") << " pw ";
    QTest::newRow("opening brace") << "x{y";
    QTest::newRow("closing brace") << "x}y";
    QTest::newRow("closing brace at the end") << "xy}";
    QTest::newRow("looks like another attribute") << "p;Trusted_connection=yes";
}

// A server of its own per row, with that password; the listing succeeding and a password one
// character longer being refused with "Login failed" show that the password reached the server
// whole, neither split at ";" nor trimmed.
void TestBackupRun::passwordsReachTheServerUnchanged()
{
    QFETCH(QString, password);
    // Just one user database, so the listing must equal exactly that name.
    TdsFixture own(TdsFixture::systemDatabases() << TdsDatabase { QStringLiteral("only"), 5 },
        QStringLiteral("u"), password);
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    MsSqlSetting setting = tdsSqlSetting(own, backups.path());
    QStringList names;
    QString message;
    QVERIFY2(ScheduleManager::queryDatabaseNames(setting, names, message), qPrintable(message));
    QCOMPARE(names, QStringList { QStringLiteral("only") });
    // Appending "x" keeps every special character, so only the password check can refuse the
    // login.
    setting.authPassword = password + QStringLiteral("x");
    names.clear();
    QVERIFY(!ScheduleManager::queryDatabaseNames(setting, names, message));
    QVERIFY(message.startsWith(QStringLiteral("数据库连接失败!\r\n")));
    QVERIFY2(message.contains(QLatin1String("Login failed")), qPrintable(message));
}

// Expects the server's name order, with the system and ReportServer databases left out; the
// statement the engine sent is then compared character for character.
void TestBackupRun::listHoldsUserDatabasesOnly()
{
    QStringList names;
    QString message;
    QVERIFY2(engine()->listDatabases(names, message), qPrintable(message));
    QStringList expected = { QStringLiteral("b]1"), QStringLiteral("blocked"),
        QStringLiteral("broken"), QStringLiteral("o'k"), QStringLiteral("sales"),
        QStringLiteral("two words"), QStringLiteral("vanishing"), QStringLiteral("每日库") };
    QCOMPARE(names, expected);
    // The newest listing statement the server received is the one listDatabases just sent.
    const QStringList lists
        = server.statementsStartingWith(QStringLiteral("select name from sys.databases"));
    QVERIFY(!lists.isEmpty());
    QCOMPARE(lists.last(),
        QStringLiteral("select name from sys.databases where database_id > 4 and name not in "
                       "('master', 'model', 'msdb', 'tempdb', 'ReportServer', "
                       "'ReportServerTempDB') order by name "));
}

// In each instance, %1 becomes a log file path and %2 a server address; an empty refusal means the
// listing must succeed against the shared server.
void TestBackupRun::instanceCannotAddConnectionAttributes_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("driver log file") << "x;DumpFile=%1;APP=x" << QString();
    QTest::newRow("another server") << "x;SERVER=%2;DumpFile=%1" << QString();
    QTest::newRow("equals sign") << "x=y;DumpFile=%1" << QString();
    // The driver ends even a braced value at "};": such a name cannot be carried at all.
    QTest::newRow("braced driver log file") << "x};DumpFile={%1};APP={x"
                                            << "无效的MSSQL实例名";
}

// The driver reads a value up to the first ";" unless it is braced as a whole, so an instance
// name could otherwise add attributes of its own: a log file written by the service, with every
// later connection string in it, or another server.
void TestBackupRun::instanceCannotAddConnectionAttributes()
{
    // Each row gets a fresh folder, so any dump file found comes from this listing.
    QFETCH(QString, instance);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("dump.log"));
    MsSqlSetting setting = tdsSqlSetting(server, backups.path());
    // The dump path and the address go into the instance text here.
    setting.instance = instance.arg(dump, QStringLiteral("192.0.2.1"));
    QStringList names;
    QString message;
    const bool listed = ScheduleManager::queryDatabaseNames(setting, names, message);
    // Checked before the outcome, so it holds for both refused and accepted names.
    QVERIFY2(!QFile::exists(dump), "the driver wrote a log file");
    if (!refusal.isEmpty()) {
        QVERIFY(!listed);
        QCOMPARE(message, refusal);
        return;
    }
    // The instance stays part of the server name, and the port leads to the test server.
    QVERIFY2(listed, qPrintable(message));
    QVERIFY(names.contains(QStringLiteral("sales")));
}

// Every message starts with the same fixed text; when the driver has something to add, it follows
// on the next line after "\r\n". The Windows authentication row gives no driver text.
void TestBackupRun::connectionFailuresCarryTheDriverText_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("start");
    QTest::newRow("wrong login") << "login"
                                 << "数据库连接失败!\r\n";
    QTest::newRow("server not running") << "down"
                                        << "数据库连接失败!\r\n";
    QTest::newRow("windows authentication") << "windows"
                                            << "数据库连接失败!";
    QTest::newRow("no settings") << "none"
                                 << "数据库配置未设置!";
    QTest::newRow("list refused") << "list"
                                  << "数据库执行失败!";
}

// `setting` is optional so the "none" row can pass no settings at all. The refusing server is
// built in every row but started only in the "list" row, whose settings are taken from it.
void TestBackupRun::connectionFailuresCarryTheDriverText()
{
    QFETCH(QString, what);
    QFETCH(QString, start);
    std::optional<MsSqlSetting> setting = tdsSqlSetting(server, backups.path());
    TdsFixture refusing(serverDatabases(), QStringLiteral("corvane"), QStringLiteral("pw"),
        { QStringLiteral("--fail-list") });
    if (what == QLatin1String("login")) {
        setting->authUser = QStringLiteral("intruder");
    } else if (what == QLatin1String("down")) {
        // A server started and stopped at once leaves a port with nothing listening.
        TdsFixture gone;
        QVERIFY(gone.start());
        setting->port = gone.port();
        gone.stop();
    } else if (what == QLatin1String("windows")) {
        setting->authType = 1;
    } else if (what == QLatin1String("none")) {
        setting.reset();
    } else {
        QVERIFY(refusing.start());
        setting = tdsSqlSetting(refusing, backups.path());
    }
    QStringList names;
    QString message;
    QVERIFY(!ScheduleManager::queryDatabaseNames(setting, names, message));
    QVERIFY2(message.startsWith(start), qPrintable(message));
    QVERIFY(names.isEmpty());
    // Guards against the reason echoing the shared server's password; the "list" row's server has
    // a different password.
    QVERIFY2(!message.contains(server.password()), "no password in the reason");
}

// The list holds blanks around names, an empty item, "B]1" (case differs from the server's "b]1"),
// "missing" (not on the server) and "b]1" twice.
void TestBackupRun::onlyListedNamesReachTheStatement()
{
    const QString id = addSchedule(QStringLiteral("quoting"),
        QStringLiteral(" b]1 , ,o'k,每日库,B]1 ,missing,two words,broken,vanishing,b]1"), false,
        QString());
    QVERIFY(!id.isEmpty());
    // Earlier tests sent statements too; only those after `before` belong to this run.
    const int before = server.statementsStartingWith(QStringLiteral("BACKUP")).size();
    // runBackup returns after the BACKUP statements, so they are read right after it; this run
    // records trigger 1, where the executeNow runs in endToEndManualRun record 0.
    engine()->runBackup(id, true);

    const QStringList statements
        = server.statementsStartingWith(QStringLiteral("BACKUP")).mid(before);
    // The order of the schedule's list, keeping only names the server lists with exactly that
    // case, and keeping the duplicate: 10 items minus the empty one, "B]1" and "missing" leaves 7
    // statements.
    const QStringList sent = { QStringLiteral("b]1"), QStringLiteral("o'k"),
        QStringLiteral("每日库"), QStringLiteral("two words"), QStringLiteral("broken"),
        QStringLiteral("vanishing"), QStringLiteral("b]1") };
    QCOMPARE(statements.size(), sent.size());
    // Inside the N'...' literal the folder's apostrophe is doubled, as T-SQL requires.
    const QString folder = backups.filePath(QStringLiteral("bak'dir"))
                               .replace(QLatin1String("'"), QLatin1String("''"));
    // File name: the database name, 14 digits, and two 8-letter groups; the first group must be
    // the same in every statement of the run, and the second must differ for each file.
    const QRegularExpression shape(
        QStringLiteral("^BACKUP DATABASE \\[(.*)\\] TO DISK = "
                       "N'%1/(.*)_(\\d{14})_([a-zA-Z]{8})_([a-zA-Z]{8})\\.bak' WITH NOFORMAT, "
                       "NOINIT, SKIP, NOREWIND, NOUNLOAD, COPY_ONLY, STATS = 10$")
            .arg(QRegularExpression::escape(folder)));
    QSet<QString> files;
    for (int i = 0; i < sent.size(); ++i) {
        const QRegularExpressionMatch match = shape.match(statements.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(statements.at(i)));
        QString quoted = sent.at(i);
        // In the bracketed name a "]" is doubled, so "b]1" must read "b]]1".
        QCOMPARE(match.captured(1), quoted.replace(QLatin1String("]"), QLatin1String("]]")));
        QString literal = sent.at(i);
        QCOMPARE(match.captured(2), literal.replace(QLatin1String("'"), QLatin1String("''")));
        files.insert(match.captured(5));
        QCOMPARE(match.captured(4), shape.match(statements.first()).captured(4));
    }
    QCOMPARE(files.size(), sent.size());

    BackupRecord record;
    const qint64 runId = lastRunId(id, &record);
    QVERIFY(runId > 0);
    QCOMPARE(record.trigger, 1);
    // The 9 non-empty items after trimming; 4 of them fail.
    QCOMPARE(record.dbCounter, 9);
    QCOMPARE(record.dbFailed, 4); // B]1, missing, broken, vanishing

    const QList<BackupRecordEntity> rows = entitiesOfRun(runId);
    // Rows are per distinct name, sorted: "B]1" comes before "b]1" because capitals sort first,
    // and the duplicate "b]1" shares one row, 8 rows in all.
    const QStringList sorted = { QStringLiteral("B]1"), QStringLiteral("b]1"),
        QStringLiteral("broken"), QStringLiteral("missing"), QStringLiteral("o'k"),
        QStringLiteral("two words"), QStringLiteral("vanishing"), QStringLiteral("每日库") };
    QCOMPARE(rows.size(), sorted.size());
    const QSet<QString> failed = { QStringLiteral("B]1"), QStringLiteral("missing"),
        QStringLiteral("broken"), QStringLiteral("vanishing") };
    for (int i = 0; i < rows.size(); ++i) {
        const BackupRecordEntity &row = rows.at(i);
        QCOMPARE(row.dbIndex, i + 1);
        QCOMPARE(row.dbName, sorted.at(i));
        if (failed.contains(row.dbName)) {
            QCOMPARE(row.dbStage, int(DbStage::BackupFailed));
            // A statement the server refused carries the driver's reason on a second line.
            if (row.dbName == QLatin1String("broken"))
                QVERIFY2(row.uploadMessage.startsWith(QStringLiteral("备份失败!\r\n"))
                        && row.uploadMessage.contains(QLatin1String("Cannot open backup device")),
                    qPrintable(row.uploadMessage));
            else
                QCOMPARE(row.uploadMessage, QStringLiteral("备份失败!"));
            // A failed database never names a file, not even "vanishing", whose statement did run.
            QVERIFY(row.dbFilePath.isEmpty());
        } else {
            QVERIFY2(
                row.dbStage == int(DbStage::BackupDone) || row.dbStage == int(DbStage::UploadDone),
                qPrintable(row.uploadMessage));
            qint64 size = 0;
            QVERIFY(fileSizeIfExists(row.dbFilePath, size));
            QCOMPARE(row.dbFileSize, size);
            QCOMPARE(row.dbFileHashType, 0);
        }
    }
    // The name given twice: the row holds the later of its two files.
    QVERIFY(rows.at(1).dbFilePath.endsWith(
        shape.match(statements.last()).captured(5) + QLatin1String(".bak")));
    // Uploads of the successful rows go on after runBackup returns; waiting for every row to end
    // keeps them from running into the next test's setting changes.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const BackupRecordEntity &row : entitiesOfRun(runId))
                if (!isFinal(row.dbStage))
                    return false;
            return true;
        },
        60000));
}

// Compressed with SHA-256 hashes; "missing" is not on the server. Rows sort by name, so "missing"
// comes first, then "sales" and "每日库".
void TestBackupRun::endToEndManualRun()
{
    const QString id = addSchedule(QStringLiteral("每日备份"),
        QStringLiteral("sales, missing ,每日库"), true, QStringLiteral("sha256"));
    QVERIFY(!id.isEmpty());
    // A row counts as done only once both hashes, of the backup file and of the compressed file,
    // are filled in, or once it has failed.
    const qint64 runId = runToTheEnd(id, 3, [](const BackupRecordEntity &row) {
        return row.dbStage == int(DbStage::BackupFailed)
            || (!row.dbFileHashValue.isEmpty() && !row.dbFileHashValue2.isEmpty());
    });
    QVERIFY(runId > 0);

    BackupRecord record;
    QCOMPARE(lastRunId(id, &record), runId);
    QCOMPARE(record.trigger, 0);
    QCOMPARE(record.compress, 1);
    QCOMPARE(record.dbCounter, 3);
    QCOMPARE(record.dbFailed, 1);

    const QList<BackupRecordEntity> rows = entitiesOfRun(runId);
    QCOMPARE(rows.at(0).dbName, QStringLiteral("missing"));
    QCOMPARE(rows.at(0).dbStage, int(DbStage::BackupFailed));
    for (int i = 1; i < 3; ++i) {
        const BackupRecordEntity &row = rows.at(i);
        QCOMPARE(row.dbName, i == 1 ? QStringLiteral("sales") : QStringLiteral("每日库"));
        QCOMPARE(row.dbStage, int(DbStage::UploadDone));
        QCOMPARE(row.uploadTries, 1);
        QCOMPARE(row.uploadStatus, 1);
        QCOMPARE(row.uploadMessage, QStringLiteral("ok"));
        // The compressed name swaps every "." of the backup file's name for "_" and adds ".7z":
        // "x.bak" becomes "x_bak.7z" in the same folder.
        QCOMPARE(row.db7zFilePath,
            QFileInfo(row.dbFilePath).path() + QLatin1Char('/')
                + QFileInfo(row.dbFilePath).fileName().replace(QLatin1Char('.'), QLatin1Char('_'))
                + QLatin1String(".7z"));
        qint64 size = 0;
        QVERIFY(fileSizeIfExists(row.db7zFilePath, size));
        QCOMPARE(row.db7zFileSize, size);
        QCOMPARE(row.dbFileHashType, int(FileHashType::Sha256));
        QCOMPARE(row.dbFileHashType2, int(FileHashType::Sha256));
        QByteArray sums;
        // sha256sum prints one line per file, in argument order, each starting with 64 hex digits;
        // these must equal the stored hash values.
        QCOMPARE(runTool(QStringLiteral("sha256sum"), { row.dbFilePath, row.db7zFilePath }, &sums),
            QString());
        const QList<QByteArray> lines = sums.split('\n');
        QCOMPARE(QString::fromLatin1(lines.at(0).left(64)), row.dbFileHashValue);
        QCOMPARE(QString::fromLatin1(lines.at(1).left(64)), row.dbFileHashValue2);

        QByteArray decoded;
        // xz, reading the lzma format, must give back exactly the backup file's bytes.
        QCOMPARE(runTool(QStringLiteral("xz"),
                     { QStringLiteral("--format=lzma"), QStringLiteral("-dc"), row.db7zFilePath },
                     &decoded),
            QString());
        const QByteArray original = fileBytes(row.dbFilePath);
        QCOMPARE(original.size(), int(row.dbFileSize));
        QVERIFY(decoded == original);

        // The uploaded copy, under the FTP home's "/incoming/", must equal the local compressed
        // file byte for byte.
        const QString uploaded
            = ftp.home() + QStringLiteral("/incoming/") + QFileInfo(row.db7zFilePath).fileName();
        QVERIFY2(fileBytes(uploaded) == fileBytes(row.db7zFilePath), qPrintable(uploaded));
        QVERIFY(row.uploadUrl.endsWith(
            QStringLiteral("/incoming/") + QFileInfo(row.db7zFilePath).fileName()));
        QVERIFY(!row.uploadUrl.contains(ftp.password()));
    }
}

namespace {

// Filled by captureDebugLine while userTextIsSubstitutedOnce has it installed.
QStringList capturedDebugLines;

// Keeps every message text, whatever its type.
void captureDebugLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    capturedDebugLines << text;
}

} // namespace

// If the engine passed user text through QString::arg a second time, the %1 and %2 in the folder
// and the name would be replaced.
void TestBackupRun::userTextIsSubstitutedOnce()
{
    // Placeholders in a schedule name and in the backup folder stay as the user wrote them.
    const QString folder = backups.filePath(QStringLiteral("p%1q"));
    QString message;
    QVERIFY2(engine()->setMsSqlSetting(tdsSqlSetting(server, folder), message), qPrintable(message));
    const QString name = QStringLiteral("n%1x%2y");
    const QString id = addSchedule(name, QStringLiteral("sales"), false, QString());
    QVERIFY(!id.isEmpty());

    // The handler is installed only around the runBackup call, which returns once its messages are
    // out, and the previous one goes back at once.
    capturedDebugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureDebugLine);
    engine()->runBackup(id, false);
    qInstallMessageHandler(previous);
    // Put back before any check, so a failed check cannot leave the "p%1q" folder for later tests.
    QVERIFY2(engine()->setMsSqlSetting(
                 tdsSqlSetting(server, backups.filePath(QStringLiteral("bak'dir"))), message),
        qPrintable(message));

    QList<BackupLog> logs;
    QString error;
    QVERIFY(ScheduleRecord::instance()->selectListDataAsBackupLog(
        QStringLiteral("select * from my_backup_log order by id desc limit 1"), {}, logs, error));
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs.first().text, QStringLiteral("执行任务名 n%1x%2y 备份数据库 成功 1 / 总数 1 "));

    const QList<BackupRecordEntity> rows = entitiesOfRun(lastRunId(id));
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows.first().dbFilePath.startsWith(folder + QLatin1Char('/')),
        qPrintable(rows.first().dbFilePath));
    const QString handOff
        = QStringLiteral("AddUpload2 %1 status 1 \r\n").arg(rows.first().dbFilePath);
    QVERIFY2(capturedDebugLines.contains(handOff), qPrintable(capturedDebugLines.join('\n')));
    // Upload continues in the background; the test ends only once the row has a final stage.
    QVERIFY(QTest::qWaitFor([&] { return isFinal(entitiesOfRun(lastRunId(id)).first().dbStage); }, 60000));
    QCOMPARE(entitiesOfRun(lastRunId(id)).first().dbStage, int(DbStage::UploadDone));
}

// A folder already at the compressed file's path makes the write fail with "File exists"; a small
// tmpfs makes it run out of room.
void TestBackupRun::failedCompressionUploadsTheBackupFile_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("cause");
    QTest::newRow("a folder where the compressed file goes") << false << "File exists";
    QTest::newRow("disk full during the compression") << true << "No space left on device";
}

// A compression that fails: the backup file is uploaded instead, the log warns with the
// schedule, the database and the cause, the row says so, and a partial compressed file is
// neither left nor named.
void TestBackupRun::failedCompressionUploadsTheBackupFile()
{
    // Without a full disk, the shared server's "blocked" database is used; with one, its own
    // server's "fits" database backs up into a 1536k tmpfs, where the backup fits but a compressed
    // copy of about the same size does not.
    QFETCH(bool, fullDisk);
    QFETCH(QString, cause);
    QString database = QStringLiteral("blocked");
    QString folder = backups.filePath(QStringLiteral("bak'dir"));
    // Incompressible, so the compressed file needs about as much room again.
    TdsFixture own(
        TdsFixture::systemDatabases() << TdsDatabase { QStringLiteral("fits"), 5, 1024 * 1024 },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-random") });
    if (fullDisk) {
        database = QStringLiteral("fits");
        folder = smallBackupFolder(QStringLiteral("1536k"));
        QVERIFY2(!folder.isEmpty(), "no tmpfs in a mount namespace of the test's own (needs root)");
        QVERIFY(backUpOnto(own, folder));
    }
    // Puts back the settings and unmounts even when a later check returns early; only for a full
    // disk.
    const auto restore = qScopeGuard([&] {
        if (fullDisk)
            leaveSmallFolder(folder);
    });
    const qint64 mark = lastLogId();
    const QString name = QStringLiteral("压缩失败 ") + database;
    const QString id = addSchedule(name, database, true, QStringLiteral("sha256"));
    QVERIFY(!id.isEmpty());
    // Done once the backup file's hash is stored; the compressed file's hash must stay empty.
    const qint64 runId = runToTheEnd(
        id, 1, [](const BackupRecordEntity &row) { return !row.dbFileHashValue.isEmpty(); });
    QVERIFY(runId > 0);
    const BackupRecordEntity row = entitiesOfRun(runId).first();
    QCOMPARE(row.dbStage, int(DbStage::UploadDone));
    QCOMPARE(row.db7zFilePath, QString());
    QCOMPARE(row.db7zFileSize, qint64(0));
    QVERIFY(row.dbFileHashValue2.isEmpty());
    const QString told = QStringLiteral("压缩文件写入失败: %1").arg(cause);
    QCOMPARE(row.uploadMessage, QStringLiteral("ok，压缩失败: %1，上传未压缩的备份文件").arg(told));
    // No partial compressed file is left under the name the engine would give it.
    QVERIFY(!QFileInfo(make7zFilePath(row.dbFilePath)).isFile());
    const QString uploaded
        = ftp.home() + QStringLiteral("/incoming/") + QFileInfo(row.dbFilePath).fileName();
    QVERIFY2(fileBytes(uploaded) == fileBytes(row.dbFilePath), qPrintable(uploaded));
    QVERIFY(row.uploadUrl.endsWith(QFileInfo(row.dbFilePath).fileName()));

    QStringList warnings;
    for (const BackupLog &line : logLinesAfter(mark)) {
        if (line.level == int(LogLevel::Warn))
            warnings << line.text;
    }
    QCOMPARE(warnings,
        QStringList { QStringLiteral("执行任务名 %1 压缩数据库 %2 失败: %3，上传未压缩的备份文件")
                          .arg(name, database, told) });
}

// With the FTP server down the backups succeed and the summary line says so; each upload that
// then fails leaves an error line in the log, with its database and the cause the record holds.
void TestBackupRun::failedUploadsLeaveAnErrorLine()
{
    // A free port has no FTP server, so every upload fails while the backups succeed; the guard
    // puts the working server back.
    FtpSetting down = uploadSetting();
    down.port = freePort();
    QString message;
    QVERIFY2(engine()->setFtpSetting(down, message), qPrintable(message));
    const auto restore = qScopeGuard([&] { engine()->setFtpSetting(uploadSetting(), message); });
    QList<BackupLog> before;
    QString error;
    QVERIFY(ScheduleRecord::instance()->selectListDataAsBackupLog(
        QStringLiteral("select * from my_backup_log order by id desc limit 1"), {}, before, error));
    const qint64 mark = before.isEmpty() ? 0 : before.first().id;

    const QString id
        = addSchedule(QStringLiteral("上传不通"), QStringLiteral("sales,每日库"), false, QString());
    QVERIFY(!id.isEmpty());
    // Each upload is tried four times, with pauses of 2, 4 and 8 s.
    const qint64 runId = runToTheEnd(id, 2);
    QVERIFY(runId > 0);
    const QList<BackupRecordEntity> rows = entitiesOfRun(runId);

    QList<BackupLog> logs;
    QVERIFY(ScheduleRecord::instance()->selectListDataAsBackupLog(
        QStringLiteral("select * from my_backup_log where id > ? order by id"), { mark }, logs,
        error));
    QStringList infos;
    QStringList errors;
    for (const BackupLog &line : qAsConst(logs))
        (line.level == int(LogLevel::Error) ? errors : infos) << line.text;
    QVERIFY2(infos.contains(QStringLiteral("执行任务名 上传不通 备份数据库 成功 2 / 总数 2 ")),
        qPrintable(infos.join('\n')));
    QStringList expected;
    for (const BackupRecordEntity &row : rows) {
        QCOMPARE(row.dbStage, int(DbStage::UploadFailed));
        QCOMPARE(row.uploadTries, 4);
        QVERIFY(!row.uploadMessage.isEmpty());
        expected << QStringLiteral("执行任务名 上传不通 上传数据库 %1 失败: %2")
                        .arg(row.dbName, row.uploadMessage);
    }
    // Both lists are sorted, since the two uploads may fail in either order.
    errors.sort();
    expected.sort();
    QCOMPARE(errors, expected);
}

// `top` and `count` live across calls, so each call mounts a new "fullN" folder under one
// temporary folder. Returns empty when main gave no mount namespace of the program's own or when
// the mount fails; the tmpfs gets rights 0700.
QString TestBackupRun::smallBackupFolder(const QString &size)
{
    static QTemporaryDir top;
    static int count = 0;
    const QString folder = top.filePath(QStringLiteral("full%1").arg(++count));
    if (!ownMounts || !QDir().mkpath(folder)
        || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
               QByteArray("size=" + size.toLatin1() + ",mode=0700").constData())
            != 0)
        return QString();
    return folder;
}

// Starts the given server and points the engine's SQL Server settings at it, with `folder` as the
// backup folder; on failure the message is printed as a warning.
bool TestBackupRun::backUpOnto(TdsFixture &own, const QString &folder)
{
    QString message;
    if (!own.start(&message) || !engine()->setMsSqlSetting(tdsSqlSetting(own, folder), message)) {
        qWarning().noquote() << message;
        return false;
    }
    return true;
}

// MNT_DETACH takes the tmpfs away even while something still has it open.
void TestBackupRun::leaveSmallFolder(const QString &folder)
{
    QString message;
    engine()->setMsSqlSetting(
        tdsSqlSetting(server, backups.filePath(QStringLiteral("bak'dir"))), message);
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

// "huge" does not fit the 1m folder, so the server fails while writing; "absent" is not on the
// server, so no statement is sent.
void TestBackupRun::failedBackupsAreErrorLinesAndLeaveNoFile_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("cause");
    QTest::newRow("server's disk full during the BACKUP") << "huge"
                                                          << "No space left on device";
    QTest::newRow("not on the server") << "absent"
                                       << "SQL Server 上没有此数据库";
}

// The summary line stays as it was; each failed database adds an ERROR line with its cause, and
// what the server wrote before failing is not left in the folder.
void TestBackupRun::failedBackupsAreErrorLinesAndLeaveNoFile()
{
    QFETCH(QString, database);
    QFETCH(QString, cause);
    const QString folder = smallBackupFolder(QStringLiteral("1m"));
    QVERIFY2(!folder.isEmpty(), "no tmpfs in a mount namespace of the test's own (needs root)");
    TdsFixture own(TdsFixture::systemDatabases()
        << TdsDatabase { QStringLiteral("huge"), 5, 4 * 1024 * 1024 });
    QVERIFY(backUpOnto(own, folder));
    const auto restore = qScopeGuard([&] { leaveSmallFolder(folder); });
    const qint64 mark = lastLogId();
    const QString name = QStringLiteral("满盘 ") + database;
    const QString id = addSchedule(name, database, false, QString());
    QVERIFY(!id.isEmpty());
    const qint64 runId = runToTheEnd(id, 1);
    QVERIFY(runId > 0);
    const BackupRecordEntity row = entitiesOfRun(runId).first();
    QCOMPARE(row.dbStage, int(DbStage::BackupFailed));
    QVERIFY2(row.dbFilePath.isEmpty(), qPrintable(row.dbFilePath));
    // Whatever the server wrote before it failed must be gone from the folder.
    QCOMPARE(filesIn(folder), QStringList());

    QStringList infos;
    QStringList errors;
    for (const BackupLog &line : logLinesAfter(mark)) {
        if (line.level == int(LogLevel::Error))
            errors << line.text;
        else if (line.level == int(LogLevel::Info))
            infos << line.text;
    }
    QVERIFY2(infos.contains(QStringLiteral("执行任务名 %1 备份数据库 成功 0 / 总数 1 ").arg(name)),
        qPrintable(infos.join('\n')));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(
                 QStringLiteral("执行任务名 %1 备份数据库 %2 失败: ").arg(name, database))
            && errors.first().contains(cause),
        qPrintable(errors.first()));
}

// Names come from the server's list, so a database named like a path must not lead the file
// out of the folder. The record keeps the real name.
void TestBackupRun::databaseNamesStayInTheBackupFolder()
{
    const QStringList hostile = { QStringLiteral("../../escape"), QStringLiteral(".."),
        QStringLiteral("a\\b"), QStringLiteral(".hidden") };
    QList<TdsDatabase> databases = TdsFixture::systemDatabases();
    for (int i = 0; i < hostile.size(); ++i)
        databases << TdsDatabase { hostile.at(i), 5 + i };
    TdsFixture own(databases, QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"));
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    // Deep enough that an escape would still land inside the temporary folder.
    QTemporaryDir top;
    // Three levels deep, so "../../escape" would land in `top`, where the walk at the end still
    // finds it.
    const QString folder = top.filePath(QStringLiteral("a/b/c"));
    QVERIFY(QDir().mkpath(folder));
    // Rights for the owner only; folderThatBecameUnsafeStopsTheRun shows the engine refusing a
    // folder others may write.
    QVERIFY(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QString message;
    QVERIFY2(engine()->setMsSqlSetting(tdsSqlSetting(own, folder), message), qPrintable(message));
    const QString id = addSchedule(
        QStringLiteral("hostile names"), hostile.join(QLatin1Char(',')), true, QString());
    // Settings go back to the shared server right after the run, before any check can return.
    engine()->runBackup(id, false);
    QVERIFY2(engine()->setMsSqlSetting(
                 tdsSqlSetting(server, backups.filePath(QStringLiteral("bak'dir"))), message),
        qPrintable(message));

    const qint64 runId = lastRunId(id);
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const BackupRecordEntity &row : entitiesOfRun(runId))
                if (!isFinal(row.dbStage))
                    return false;
            return true;
        },
        60000));
    const QList<BackupRecordEntity> rows = entitiesOfRun(runId);
    QCOMPARE(rows.size(), hostile.size());
    QStringList names;
    for (const BackupRecordEntity &row : rows) {
        names << row.dbName;
        QVERIFY2(row.dbStage != int(DbStage::BackupFailed), qPrintable(row.dbName));
        // Each file lies directly in the folder, and its name does not start with "."; the
        // compressed file too.
        QCOMPARE(QFileInfo(row.dbFilePath).absolutePath(), folder);
        QVERIFY2(!QFileInfo(row.dbFilePath).fileName().startsWith(QLatin1Char('.')),
            qPrintable(row.dbFilePath));
        QCOMPARE(QFileInfo(row.db7zFilePath).absolutePath(), folder);
        // Both hold a full copy of the database: for their owner's eyes only.
        for (const QString &file : { row.dbFilePath, row.db7zFilePath }) {
            struct stat status;
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
            // Permission bits, with set-id and sticky bits, must read exactly 0600.
            QCOMPARE(int(status.st_mode & 07777), 0600);
        }
    }
    names.sort();
    QStringList expected = hostile;
    expected.sort();
    QCOMPARE(names, expected);
    // Hidden files are included, so a dot file written anywhere under `top` would fail this.
    QDirIterator everything(top.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (everything.hasNext())
        QCOMPARE(QFileInfo(everything.next()).absolutePath(), folder);
}

// The folder was safe when it was set; its rights changed since. No statement runs, and the
// run's row says why.
void TestBackupRun::folderThatBecameUnsafeStopsTheRun()
{
    const QString folder = backups.filePath(QStringLiteral("bak'dir"));
    const QString id = addSchedule(QStringLiteral("unsafe folder"), QStringLiteral("sales"), false,
        QStringLiteral("md5"));
    const int before = server.statementsStartingWith(QStringLiteral("BACKUP")).size();
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    engine()->runBackup(id, false);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    // No BACKUP statement may reach the server.
    QCOMPARE(server.statementsStartingWith(QStringLiteral("BACKUP")).size(), before);
    const QList<BackupRecordEntity> rows = entitiesOfRun(lastRunId(id));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().dbStage, int(DbStage::BackupFailed));
    // The row says why, not only the service's log.
    QCOMPARE(rows.first().uploadMessage,
        QStringLiteral("备份失败!\r\nMSSQL本地备份路径不安全：不能是链接，且只能由管理员写入"));
}

// The child runs from a copy in a temporary folder and takes that folder as its system root, so
// its engine starts with no settings and keeps its files apart from this process's engine.
void TestBackupRun::freshEngineWithoutSettings()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("tst_backuprun"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child reads the port and folder from these variables to build its SQL Server settings.
    environment.insert(QStringLiteral("TDS_PORT"), QString::number(server.port()));
    environment.insert(QStringLiteral("BACKUP_DIR"), backups.path());
    child.setProcessEnvironment(environment);
    child.start(program, { QStringLiteral("--fresh-run") });
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    QCOMPARE(child.exitCode(), 0);
    // The child prints one JSON object on standard output; a child that stops early gives a
    // non-zero exit code and fails the check above.
    const QJsonObject result = QJsonDocument::fromJson(out).object();
    // Without SQL Server settings every database fails; without FTP settings the hand-off does.
    QCOMPARE(result.value("noSql").toArray(), (QJsonArray { 20, 20 }));
    QCOMPARE(result.value("noFtp").toArray(), (QJsonArray { 110 }));
    QCOMPARE(result.value("noFtpMessage").toString(), QStringLiteral("上传失败!"));
    QCOMPARE(result.value("errorLines").toArray(),
        (QJsonArray { QStringLiteral("执行任务名 fresh 备份数据库 missing 失败: 数据库配置未设置!"),
            QStringLiteral("执行任务名 fresh 备份数据库 sales 失败: 数据库配置未设置!"),
            QStringLiteral("执行任务名 fresh two 上传数据库 sales 失败: 未设置FTP服务器") }));
}

// Runs in the child: first a run with no SQL Server settings, then SQL Server settings but no FTP
// settings, and prints the stages, the upload message and every error log line as JSON. The system
// root is set again because the inherited value names the parent's folder.
static int freshRun()
{
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(QCoreApplication::applicationDirPath()));
    ScheduleManager *manager = ScheduleManager::instance();
    const QString id
        = addSchedule(QStringLiteral("fresh"), QStringLiteral("sales,missing"), false, QString());
    manager->runBackup(id, false);
    QJsonObject out;
    QJsonArray stages;
    for (const BackupRecordEntity &row : entitiesOfRun(lastRunId(id)))
        stages.append(row.dbStage);
    out.insert("noSql", stages);

    // Login with user name and password against the parent's shared server, on the port and folder
    // the parent passes in.
    MsSqlSetting setting;
    setting.instance = QStringLiteral(".");
    setting.port = qEnvironmentVariableIntValue("TDS_PORT");
    setting.authType = 2;
    setting.authUser = QStringLiteral("corvane");
    setting.authPassword = QStringLiteral("s3cret;Pw");
    setting.localPath = qEnvironmentVariable("BACKUP_DIR");
    QString message;
    // Exit code 3 lets the parent tell refused settings apart from a run that went wrong.
    if (!manager->setMsSqlSetting(setting, message))
        return 3;
    const QString only
        = addSchedule(QStringLiteral("fresh two"), QStringLiteral("sales"), false, QString());
    manager->runBackup(only, false);
    QJsonArray second;
    const QList<BackupRecordEntity> rows = entitiesOfRun(lastRunId(only));
    for (const BackupRecordEntity &row : rows)
        second.append(row.dbStage);
    out.insert("noFtp", second);
    out.insert("noFtpMessage", rows.isEmpty() ? QString() : rows.first().uploadMessage);
    QList<BackupLog> logs;
    QString error;
    // The child's store is new, so these are only the error lines of its two runs.
    ScheduleRecord::instance()->selectListDataAsBackupLog(
        QStringLiteral("select * from my_backup_log where level = ?"), { int(LogLevel::Error) },
        logs, error);
    QJsonArray errors;
    for (const BackupLog &line : qAsConst(logs))
        errors.append(line.text);
    out.insert("errorLines", errors);
    QTextStream(stdout) << QJsonDocument(out).toJson();
    return 0;
}

// On the first start the program tries to get a mount namespace of its own and start itself again
// inside it; the environment marker stops a second attempt, and it is also what ownMounts reads.
int main(int argc, char **argv)
{
    // Before any thread: the full file systems of the tests are mounted where only this
    // program and its children see them. The engine keeps its files beside the program, and in
    // a chroot the running program's own path still names the mount it was started from once
    // the namespace is new: so the program starts itself again, by its path, inside it.
    static const char marker[] = "CORVANE_BACKUPRUN_OWN_MOUNTS";
    if (!std::getenv(marker)) {
        // The buffer starts zeroed and readlink is given one byte less, so the path always ends
        // with a terminating zero.
        char self[PATH_MAX] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        // unshare needs root; making "/" recursively private keeps the tests' tmpfs mounts from
        // reaching the rest of the system. When either step fails, the program goes on without the
        // marker and the tests that need the small folder fail.
        if (length > 0 && ::unshare(CLONE_NEWNS) == 0
            && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
            ::setenv(marker, "1", 1);
            ::execv(self, argv);
        }
    }
    // Set also in the child of freshEngineWithoutSettings, which inherits the marker through the
    // environment and so does not try again.
    ownMounts = std::getenv(marker) != nullptr;
    QCoreApplication app(argc, argv);
    // Exactly one argument, "--fresh-run", selects the child's run; any other arguments go to
    // QTest.
    if (argc == 2 && QByteArray(argv[1]) == "--fresh-run")
        return freshRun();
    TestBackupRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backuprun.moc"
