// The real service's settings under faults and hostile texts: the program folder is a small
// tmpfs of the test's own, filled up or remounted read-only while requests change the settings,
// the file is damaged between two starts, the backup folder is watched by another user, and a
// database's name tries to forge a log line. The whole test runs in a mount namespace of its own,
// so the mounts stay unseen outside; the service, started from here, lives there as well.

#include "agentroot.h"
#include "daemonclient.h"
#include "ftpfixture.h"
#include "jsonkeys.h"
#include "otheruser.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Timeout in milliseconds for every wait on the service's state, its stored port, its log and the
// poll reader; thirty seconds.
constexpr int kWaitMs = 30000;
// Six-field expression: second 0, minute 30, hour 2, every day; the schedules given it are run in
// these tests only through ScheduleExecute.
const QString kNever = QStringLiteral("0 30 2 * * ?");
// A database whose name carries a line of the service log's own form.
const QString kForgedTime = QStringLiteral("2031-01-01 00:00:00.000");
// An "x", a real line break, then a whole line in the service log's form; the SQL Server fixture
// serves a database of this name, and the "forged" schedule backs it up.
const QString kForgedName
    = QStringLiteral("x\n%1 INFO 执行任务名 kept 备份数据库 成功 1 / 总数 1 ").arg(kForgedTime);

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates, and flushes before returning, so a write refused by a full or read-only tmpfs shows
// in the result and not only at close.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

// Writes into `path` until the file system has no block left.
bool fillUp(const QString &path)
{
    // O_TRUNC makes a filler left from an earlier round start again from zero bytes.
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(64 * 1024, 'f');
    // Writes 64 KiB blocks until one comes up short, then 512 bytes, then single bytes, so the
    // last partial blocks are taken too; each loop ends at the first write that does not write its
    // whole size, whether short or -1.
    for (qint64 size : { qint64(block.size()), qint64(512), qint64(1) }) {
        while (::write(fd, block.constData(), size_t(size)) == size) { }
    }
    // errno of the last failed one-byte write: only a lack of space counts as full, and any other
    // error returns false.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// The "p" object of a reply frame, which holds status, errMsg and data.
QJsonObject answer(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("p")).toObject();
}

} // namespace

// The test functions run in declaration order and share one service, one client and the tmpfs;
// each ends with the settings as initTestCase saved them, schedule "kept" and FTP path "/kept/".
class TestAgentSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void changeThatCannotBeSavedIsRefusedAndLost_data();
    void changeThatCannotBeSavedIsRefusedAndLost();
    void unreadableFileIsNamedAtErrorAndKeptAside_data();
    void unreadableFileIsNamedAtErrorAndKeptAside();
    void backupFolderHidesTheBackupFromOthers();
    void namesCannotForgeLogLines();

private:
    bool restartService();
    QStringList scheduleNames();
    QString ftpServerPath();

    AgentRoot root;
    QTemporaryDir backups;
    TdsFixture sqlServer { TdsFixture::systemDatabases() << TdsDatabase { QStringLiteral("sales"),
                               5, 8 * 1024 * 1024 } << TdsDatabase { kForgedName, 6 } };
    // Each test sends uploadSetting with "/kept/" or "/lost/" as the server path, so the answer to
    // ftpServerPath shows which setting was saved last.
    FtpFixture ftp { QStringLiteral("corvane"), QStringLiteral("s3cret-Pw") };
    std::unique_ptr<DaemonClient> client;
    // Read again after each restart, since the service may store a new port.
    int port = 0;
    // Set only after the tmpfs mount succeeded, so cleanupTestCase detaches only a mount this test
    // made.
    bool mounted = false;
    // The settings file as written after the setup in initTestCase: the reference that failed
    // saves must leave untouched and that the damaged-file cases write back.
    QByteArray savedFile;
};

void TestAgentSettings::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(backups.isValid());
    // The program folder becomes a tmpfs with its programs and a little room beside them.
    QMap<QString, QByteArray> programs;
    // Total size of the program files, read before the mount hides them.
    qint64 total = 0;
    for (const QString &name : QDir(root.programDir()).entryList(QDir::Files)) {
        programs.insert(name, readFile(root.programDir() + QLatin1Char('/') + name));
        total += programs.value(name).size();
    }
    // The size is given in KiB: the programs' bytes divided by 1024 plus 4096, so 30 MiB of
    // programs gives size=34816k and leaves about 4 MiB of room.
    const QByteArray options = "size=" + QByteArray::number(total / 1024 + 4096) + "k,mode=0755";
    QVERIFY2(::mount("tmpfs", QFile::encodeName(root.programDir()).constData(), "tmpfs", 0,
                 options.constData())
            == 0,
        std::strerror(errno));
    mounted = true;
    // Writes the programs back into the empty tmpfs; setPermissions gives the owner read, write
    // and execute and others read and execute.
    for (auto at = programs.cbegin(); at != programs.cend(); ++at) {
        const QString path = root.programDir() + QLatin1Char('/') + at.key();
        QVERIFY(writeFile(path, at.value()));
        QVERIFY(QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::ExeOther));
    }

    QString error;
    QVERIFY2(sqlServer.start(&error), qPrintable(error));
    QVERIFY2(ftp.start(&error), qPrintable(error));
    qputenv("CORVANE_ADMIN_GROUP", QByteArrayLiteral("corvane-test-settings"));
    // Installs the service in the temporary root, under the admin group set just above.
    QCOMPARE(root.run({ "-i" }).exitCode, 0);
    QVERIFY(restartService());

    // Backups go to the test's own temporary folder until backupFolderHidesTheBackupFromOthers
    // points them elsewhere for a while.
    const QJsonObject sql = tdsSqlSetting(sqlServer, backups.path()).toJson();
    QCOMPARE(answer(client->ask(OperateCode::MsSqlSettingSet, sql)).value("status").toInt(), 0);
    QCOMPARE(answer(client->ask(OperateCode::FtpSettingSet, ftp.uploadSetting("/kept/")))
                 .value("status")
                 .toInt(),
        0);
    const QJsonObject item { { "type", 1 }, { "name", "kept" }, { "params", "sales" },
        { "cronExpress", kNever }, { "runStatus", 1 }, { "compress", 0 }, { "hashType", "" } };
    QCOMPARE(answer(client->ask(OperateCode::ScheduleAdd, item)).value("status").toInt(), 0);
    // Taken after three successful changes, so it holds the SQL setting, the FTP setting and the
    // "kept" schedule.
    savedFile = readFile(root.programDir() + QStringLiteral("/backup-cfg2.dat"));
    QVERIFY(!savedFile.isEmpty());
}

void TestAgentSettings::cleanupTestCase()
{
    // The connection is closed before the service is stopped.
    client.reset();
    root.run({ "-t" });
    root.waitForState(SERVICE_STOPPED, kWaitMs);
    root.run({ "-u" });
    // MNT_DETACH detaches the tmpfs even while a file in it is still open.
    if (mounted)
        ::umount2(QFile::encodeName(root.programDir()).constData(), MNT_DETACH);
}

// Stops the service only if it runs, starts it, waits for a nonzero stored port and connects to
// it; any failed step returns false, and the client stays null when the failure comes before it is
// made.
bool TestAgentSettings::restartService()
{
    client.reset();
    if (root.state() == SERVICE_RUNNING
        && (root.run({ "-t" }).exitCode != 0 || !root.waitForState(SERVICE_STOPPED, kWaitMs)))
        return false;
    if (root.run({}).exitCode != 0 || !root.waitForState(SERVICE_RUNNING, kWaitMs))
        return false;
    if (!QTest::qWaitFor([this] { return root.storedPort() != 0; }, kWaitMs))
        return false;
    port = root.storedPort();
    client = std::make_unique<DaemonClient>();
    return client->open(quint16(port));
}

// The names in the order the service lists them.
QStringList TestAgentSettings::scheduleNames()
{
    QStringList names;
    for (const QJsonValue &item :
        answer(client->ask(OperateCode::ScheduleList)).value("data").toArray())
        names.append(item.toObject().value("name").toString());
    return names;
}

QString TestAgentSettings::ftpServerPath()
{
    return answer(client->ask(OperateCode::FtpSettingGet))
        .value("data")
        .toObject()
        .value("serverPath")
        .toString();
}

// readOnly picks a remount over filling the folder; cause is the system's error text that every
// answer and the log line must carry.
void TestAgentSettings::changeThatCannotBeSavedIsRefusedAndLost_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("cause");
    QTest::newRow("program folder full") << false << "No space left on device";
    QTest::newRow("program folder read-only") << true << "Read-only file system";
}

void TestAgentSettings::changeThatCannotBeSavedIsRefusedAndLost()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, cause);
    const QString settings = root.programDir() + QStringLiteral("/backup-cfg2.dat");
    const QString filler = root.programDir() + QStringLiteral("/filler");
    const QByteArray folder = QFile::encodeName(root.programDir());
    // Precondition: the setup or the case before left the saved file as it was.
    QCOMPARE(readFile(settings), savedFile);
    if (readOnly)
        QVERIFY2(
            ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0,
            std::strerror(errno));
    else
        QVERIFY(fillUp(filler));

    const QJsonObject item { { "type", 1 }, { "name", "lost" }, { "params", "sales" },
        { "cronExpress", kNever }, { "runStatus", 1 }, { "compress", 0 }, { "hashType", "" } };
    // Several saves: a buffered write that failed late emptied the file most of the time.
    QList<QJsonObject> answers;
    // Four rounds of two requests give eight answers, each checked below.
    for (int round = 0; round < 4; ++round) {
        answers << answer(client->ask(OperateCode::ScheduleAdd, item));
        answers << answer(client->ask(OperateCode::FtpSettingSet, ftp.uploadSetting("/lost/")));
    }
    // Read while the fault is still there: the service's memory and the file both have to show the
    // old settings.
    const QStringList names = scheduleNames();
    const QString serverPath = ftpServerPath();
    const QByteArray fileThen = readFile(settings);

    // The folder is made writable again before any assertion, so a failed comparison does not
    // leave it full or read-only for the cases after it.
    if (readOnly)
        QVERIFY(::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT, nullptr) == 0);
    else
        QVERIFY(QFile::remove(filler));
    for (const QJsonObject &reply : qAsConst(answers)) {
        QCOMPARE(reply.value("status").toInt(), 100);
        const QString message = reply.value("errMsg").toString();
        // Each message has to begin with the service's fixed prefix for a failed save.
        QVERIFY2(message.startsWith(QStringLiteral("保存配置文件失败!")), qPrintable(message));
        QVERIFY2(message.contains(cause), qPrintable(message));
    }
    QCOMPARE(names, QStringList { QStringLiteral("kept") });
    QCOMPARE(serverPath, QStringLiteral("/kept/"));
    QCOMPARE(fileThen, savedFile);
    // The pattern matches any name that begins with the settings file's name: no temporary or
    // partial copy may be left beside it.
    QCOMPARE(QDir(root.programDir()).entryList({ QStringLiteral("backup-cfg2.dat*") }),
        QStringList { QStringLiteral("backup-cfg2.dat") });
    QVERIFY(root.serviceLog().contains(QRegularExpression(
        QStringLiteral(" ERROR save schedule list file error: .*%1").arg(cause))));

    // What the next start finds is what was answered.
    QVERIFY(restartService());
    QCOMPARE(scheduleNames(), QStringList { QStringLiteral("kept") });
    QCOMPARE(ftpServerPath(), QStringLiteral("/kept/"));
}

void TestAgentSettings::unreadableFileIsNamedAtErrorAndKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    // A _data function runs after initTestCase, so savedFile is already filled here.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut in half") << savedFile.left(savedFile.size() / 2);
    QTest::newRow("garbage") << QByteArray("\x01\x7f garbage, not base64 at all \xff\n", 34);
}

void TestAgentSettings::unreadableFileIsNamedAtErrorAndKeptAside()
{
    QFETCH(QByteArray, content);
    const QString settings = root.programDir() + QStringLiteral("/backup-cfg2.dat");
    client.reset();
    QCOMPARE(root.run({ "-t" }).exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    // Written while the service is stopped, so the next start reads the damaged bytes.
    QVERIFY(writeFile(settings, content));
    const int logBefore = root.serviceLog().size();

    QVERIFY(restartService());
    // The service still starts, with an empty schedule list.
    QVERIFY(scheduleNames().isEmpty());
    const QString log = root.serviceLog().mid(logBefore);
    // The log line names the damaged file, a cause in parentheses and the copy kept aside, whose
    // name captured(1) takes.
    const QRegularExpression line(QStringLiteral(
        " ERROR settings file \\S+/backup-cfg2.dat is damaged or from another host \\([^)]+\\); "
        "kept as \\S+/(backup-cfg2.dat.unreadable-\\d{14})"));
    const QRegularExpressionMatch match = line.match(log);
    QVERIFY2(match.hasMatch(), qPrintable(log));
    const QString kept = root.programDir() + QLatin1Char('/') + match.captured(1);
    QCOMPARE(readFile(kept), content);
    // The damaged file was moved aside, not copied.
    QVERIFY(!QFile::exists(settings));

    // Back as it was for the next case.
    QVERIFY(QFile::remove(kept));
    client.reset();
    QCOMPARE(root.run({ "-t" }).exitCode, 0);
    QVERIFY(root.waitForState(SERVICE_STOPPED, kWaitMs));
    QVERIFY(writeFile(settings, savedFile));
    QVERIFY(restartService());
    QCOMPARE(scheduleNames(), QStringList { QStringLiteral("kept") });
}

// SQL Server writes the whole backup into the folder before the service narrows its rights: a
// folder others may search is refused with its cause, and the one the service makes instead
// shows nobody, polling it all through a backup, not a byte.
void TestAgentSettings::backupFolderHidesTheBackupFromOthers()
{
    // Mode 0705 lets nobody pass through the top folder, so what the reader sees depends on the
    // mode of the folder inside it alone.
    QTemporaryDir top;
    QVERIFY(QFile::setPermissions(top.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString open = top.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkdir(open));
    // Set explicitly, since mkdir's mode is narrowed by the umask.
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
    const QJsonObject refused = answer(
        client->ask(OperateCode::MsSqlSettingSet, tdsSqlSetting(sqlServer, open).toJson()));
    QCOMPARE(refused.value("status").toInt(), 100);
    QCOMPARE(refused.value("errMsg").toString(),
        QStringLiteral("MSSQL本地备份路径不安全：不能是链接，且只能由管理员写入\r\n%1 may be read, "
                       "searched or written by others (mode 0755)")
            .arg(open));

    // Does not exist yet; the service makes it, and the mode is checked further on.
    const QString made = top.filePath(QStringLiteral("made"));
    QCOMPARE(
        answer(client->ask(OperateCode::MsSqlSettingSet, tdsSqlSetting(sqlServer, made).toJson()))
            .value("status")
            .toInt(),
        0);
    // Run as nobody for argv[2] seconds: lists the folder again and again and reads each entry it
    // finds, counting names seen and bytes read; every OSError is passed over, so a denied listing
    // adds nothing, and the two counts are printed at the end.
    const char *poll = "import os, sys, time\n"
                       "seen = got = 0\n"
                       "end = time.time() + float(sys.argv[2])\n"
                       "while time.time() < end:\n"
                       "    try:\n"
                       "        names = os.listdir(sys.argv[1])\n"
                       "    except OSError:\n"
                       "        continue\n"
                       "    for n in names:\n"
                       "        seen += 1\n"
                       "        try:\n"
                       "            with open(os.path.join(sys.argv[1], n), 'rb') as f:\n"
                       "                got += len(f.read())\n"
                       "        except OSError:\n"
                       "            pass\n"
                       "print(seen, got, flush=True)\n";
    QProcess reader;
    reader.start(QStringLiteral("setpriv"),
        commandAsUser(QStringLiteral("nobody"), QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), QString::fromLatin1(poll), made, QStringLiteral("8") }));
    QVERIFY(reader.waitForStarted());
    // By this point "kept" is the only schedule, so the first entry of the list is it.
    const QString id = answer(client->ask(OperateCode::ScheduleList))
                           .value("data")
                           .toArray()
                           .first()
                           .toObject()
                           .value("uniqueId")
                           .toString();
    QCOMPARE(answer(client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", id } }))
                 .value("status")
                 .toInt(),
        0);
    // The backup lands in the folder the service made, which is root's alone here.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(made).entryList(QDir::Files).isEmpty(), kWaitMs);
    // The reader may already have used up its eight seconds.
    QVERIFY(reader.state() == QProcess::NotRunning || reader.waitForFinished(kWaitMs));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    // Nobody saw no name and read no byte.
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), QStringLiteral("0 0"));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(made).constData(), &status), 0);
    // Only the permission bits are compared: the folder belongs to its owner alone.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));

    // Points the backups back at the test's folder for the next function.
    QCOMPARE(answer(client->ask(OperateCode::MsSqlSettingSet,
                        tdsSqlSetting(sqlServer, backups.path()).toJson()))
                 .value("status")
                 .toInt(),
        0);
}

// A schedule name with a line break is refused; a database's name from the server is logged
// with its control characters written out, in the service log and the store's, and the upload
// that its file name cannot have says why.
void TestAgentSettings::namesCannotForgeLogLines()
{
    // A name with CR LF inside, runStatus 0.
    const QJsonObject named { { "type", 1 }, { "name", "a\r\nb" }, { "params", "sales" },
        { "cronExpress", kNever }, { "runStatus", 0 }, { "compress", 0 }, { "hashType", "" } };
    const QJsonObject refused = answer(client->ask(OperateCode::ScheduleAdd, named));
    QCOMPARE(refused.value("status").toInt(), 100);
    QCOMPARE(refused.value("errMsg").toString(), QStringLiteral("无效的备份计划名称"));

    // params names the database to back up, here the one with the line break in its name.
    const QJsonObject item { { "type", 1 }, { "name", "forged" }, { "params", kForgedName },
        { "cronExpress", kNever }, { "runStatus", 0 }, { "compress", 0 }, { "hashType", "" } };
    const QJsonObject added = answer(client->ask(OperateCode::ScheduleAdd, item));
    QCOMPARE(added.value("status").toInt(), 0);
    const QString id = added.value("data").toObject().value("uniqueId").toString();
    const int logBefore = root.serviceLog().size();
    QCOMPARE(answer(client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", id } }))
                 .value("status")
                 .toInt(),
        0);
    // The database handle lives in an inner block and is gone before removeDatabase, which Qt
    // expects when a connection is removed.
    const auto storeLog = [this] {
        QStringList texts;
        {
            QSqlDatabase db
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("log"));
            db.setDatabaseName(root.programDir() + QStringLiteral("/storage_db1.sqlite3"));
            if (db.open()) {
                QSqlQuery query(QStringLiteral("select text from my_backup_log"), db);
                while (query.next())
                    texts << query.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("log"));
        return texts;
    };
    // Waits until the record store has the entry of the forged schedule's database backup.
    QTRY_VERIFY_WITH_TIMEOUT(
        storeLog().join(QLatin1Char('|')).contains(QStringLiteral("forged 备份数据库 成功")),
        kWaitMs);
    // A further two seconds, so the run's later lines are also in the log.
    QTest::qWait(2000);
    // Only what was logged since the run started is checked.
    const QString log = root.serviceLog().mid(logBefore);
    for (const QString &line : log.split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(kForgedTime), qPrintable(log));

    const QStringList texts = storeLog();
    const QString all = texts.join(QLatin1Char('|'));
    // The store has the line break written out as a backslash and n, followed by the forged time.
    QVERIFY2(all.contains(QStringLiteral("x\\n") + kForgedTime), qPrintable(all));
    for (const QString &text : texts)
        QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
    // Leaves the schedule list as the earlier functions left it.
    QCOMPARE(answer(client->ask(OperateCode::ScheduleRemove, QJsonObject { { "uniqueId", id } }))
                 .value("status")
                 .toInt(),
        0);
}

// main is written out rather than taken from a QtTest macro, so that unshare and the remount come
// before QCoreApplication and before any thread.
int main(int argc, char **argv)
{
    // A mount namespace of the test's own, its mounts private: the tmpfs and its remounts
    // reach no other process of the machine. Before any thread exists, as unshare requires.
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // Without root the test ends with exit code 1 before any test function runs.
        std::perror("a mount namespace of its own needs root");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestAgentSettings test;
    // Records this source file's folder, which QFINDTESTDATA uses when it looks for test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agentsettings.moc"
