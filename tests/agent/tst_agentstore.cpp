// corvane-agent as a real service whose record store cannot be written or read: its program
// folder on a small tmpfs that the test fills (in a mount namespace of the test's own), and the
// store file damaged while the service is stopped. The backups still leave the machine, every
// write that failed is an ERROR line of the service log, and a damaged store is named at start
// and in the replies of the log and record pages. Also an upload that finishes while the folder
// is full: its result lands once there is room again. The test functions run in order and share
// one service.

#include "agentroot.h"
#include "daemonclient.h"
#include "ftpfixture.h"
#include "scm.h"
#include "tdsfixture.h"
#include "tdssetting.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;
const QString kNever = QStringLiteral("0 30 2 * * ?");

// Whether main gave the program a mount namespace of its own (as root).
bool ownMounts = false;

using Row = StoredEntityRow;

} // namespace

class TestAgentStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fullProgramFolderStillUploadsAndSaysWhy();
    void uploadFinishedWhileTheFolderIsFullIsStoredOnceThereIsRoom();
    void damagedStoreIsNamedAndTheBackupStillLeaves_data();
    void damagedStoreIsNamedAndTheBackupStillLeaves();

private:
    bool startService();
    bool stopService();
    QString addSchedule(const QString &name, const QString &database);
    // Fills the program folder's file system to its last byte; the file is removed to free it.
    bool fillProgramFolder();
    void freeProgramFolder();
    // The ERROR lines of the service log written since `from` (a length of the log).
    QStringList errorLinesSince(int from) const;
    QStringList uploadedNames() const;
    // Executes the schedule and waits until one more file is on the FTP server.
    bool runUploadsOneFile(const QString &uniqueId);

    AgentRoot root;
    QTemporaryDir mounts;
    TdsFixture sqlServer { TdsFixture::systemDatabases()
            << TdsDatabase { QStringLiteral("sales"), 5, 64 * 1024 }
            << TdsDatabase { QStringLiteral("big"), 6, 3 * 1024 * 1024 },
        QStringLiteral("corvane"), QStringLiteral("s3cret;Pw"),
        { QStringLiteral("--backup-random") } };
    // A 3 MiB upload lasts about 6 s: long enough to fill the folder while it goes.
    FtpFixture ftp { QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"),
        { QStringLiteral("--throttle"), QStringLiteral("524288") } };
    QTemporaryDir backups;
    std::unique_ptr<DaemonClient> client;
    QString small;
    QString large;
    QString filler;
};

void TestAgentStore::initTestCase()
{
    QVERIFY2(ownMounts, "no mount namespace of the test's own (needs root)");
    QVERIFY(root.isValid());
    QVERIFY(mounts.isValid());
    QVERIFY(backups.isValid());
    // The program folder moves onto a tmpfs of its own, seen only by this test and the service
    // it starts.
    const QString folder = root.programDir();
    const QString tmpfs = mounts.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(tmpfs));
    QCOMPARE(
        ::mount("tmpfs", QFile::encodeName(tmpfs).constData(), "tmpfs", 0, "size=96m,mode=0755"),
        0);
    QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                 { QStringLiteral("-a"), folder + QStringLiteral("/."), tmpfs }),
        0);
    QCOMPARE(::mount(QFile::encodeName(tmpfs).constData(), QFile::encodeName(folder).constData(),
                 nullptr, MS_BIND, nullptr),
        0);
    filler = folder + QStringLiteral("/filler");

    QString error;
    QVERIFY2(sqlServer.start(&error), qPrintable(error));
    QVERIFY2(ftp.start(&error), qPrintable(error));
    qputenv("CORVANE_ADMIN_GROUP", QByteArrayLiteral("corvane-test-store"));
    QCOMPARE(root.run({ "-i" }).exitCode, 0);
    QVERIFY(startService());
    const QJsonObject sql = tdsSqlSetting(sqlServer, backups.path()).toJson();
    QCOMPARE(client->ask(OperateCode::MsSqlSettingSet, sql)
                 .value("p")
                 .toObject()
                 .value("status")
                 .toInt(),
        0);
    QCOMPARE(client->ask(OperateCode::FtpSettingSet, ftp.uploadSetting(QStringLiteral("/in/")))
                 .value("p")
                 .toObject()
                 .value("status")
                 .toInt(),
        0);
    small = addSchedule(QStringLiteral("小库"), QStringLiteral("sales"));
    large = addSchedule(QStringLiteral("大库"), QStringLiteral("big"));
    QVERIFY(!small.isEmpty() && !large.isEmpty());
}

void TestAgentStore::cleanupTestCase()
{
    freeProgramFolder();
    client.reset();
    root.run({ "-t" });
    root.run({ "-u" });
    ::umount2(QFile::encodeName(root.programDir()).constData(), MNT_DETACH);
    ::umount2(
        QFile::encodeName(mounts.filePath(QStringLiteral("program"))).constData(), MNT_DETACH);
}

bool TestAgentStore::startService()
{
    if (root.run({}).exitCode != 0 || !root.waitForState(SERVICE_RUNNING, kWaitMs))
        return false;
    if (!QTest::qWaitFor([&] { return root.storedPort() != 0; }, kWaitMs))
        return false;
    client = std::make_unique<DaemonClient>();
    return client->open(quint16(root.storedPort()));
}

bool TestAgentStore::stopService()
{
    client.reset();
    return root.run({ "-t" }).exitCode == 0 && root.waitForState(SERVICE_STOPPED, kWaitMs);
}

QString TestAgentStore::addSchedule(const QString &name, const QString &database)
{
    const QJsonObject item { { "type", 1 }, { "name", name }, { "params", database },
        { "cronExpress", kNever }, { "runStatus", 0 }, { "compress", 0 }, { "hashType", "" } };
    return client->ask(OperateCode::ScheduleAdd, item)
        .value("p")
        .toObject()
        .value("data")
        .toObject()
        .value("uniqueId")
        .toString();
}

bool TestAgentStore::fillProgramFolder()
{
    const int fd
        = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(1 << 20, 'x');
    for (int size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.constData(), size_t(size)) == size) { }
    }
    ::close(fd);
    return true;
}

void TestAgentStore::freeProgramFolder()
{
    QFile::remove(filler);
}

QStringList TestAgentStore::errorLinesSince(int from) const
{
    QStringList lines;
    for (const QString &line : root.serviceLog().mid(from).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(" ERROR ")))
            lines << line;
    }
    return lines;
}

QStringList TestAgentStore::uploadedNames() const
{
    QStringList names;
    QDirIterator files(ftp.home(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        names << QFileInfo(files.next()).fileName();
    return names;
}

bool TestAgentStore::runUploadsOneFile(const QString &uniqueId)
{
    const int uploaded = uploadedNames().size();
    const QJsonObject reply
        = client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", uniqueId } })
              .value("p")
              .toObject();
    return reply.value("status").toInt() == 0
        && QTest::qWaitFor([&] { return uploadedNames().size() == uploaded + 1; }, kWaitMs);
}

// The backup is taken and uploaded though its rows cannot be written; the service log says
// at ERROR which run, which database and why.
void TestAgentStore::fullProgramFolderStillUploadsAndSaysWhy()
{
    const QList<Row> before = root.entityRowsAfter(0);
    const qint64 mark = before.isEmpty() ? 0 : before.last().id;
    const int from = root.serviceLog().size();
    QVERIFY(fillProgramFolder());
    const auto free = qScopeGuard([&] { freeProgramFolder(); });
    QVERIFY(runUploadsOneFile(small));
    QTRY_VERIFY_WITH_TIMEOUT(
        root.serviceLog().mid(from).contains(QLatin1String("without a record row")), kWaitMs);
    const QStringList errors = errorLinesSince(from);
    const QString all = errors.join('\n');
    QVERIFY2(all.contains(QStringLiteral("record store: run row of the run of schedule 小库"))
            && all.contains(QLatin1String("database or disk is full")),
        qPrintable(all));
    // The lines the store log could not take, the summary among them.
    QVERIFY2(all.contains(QStringLiteral("log line not written"))
            && all.contains(QStringLiteral("执行任务名 小库 备份数据库 成功 1 / 总数 1")),
        qPrintable(all));
    freeProgramFolder();
    QCOMPARE(root.entityRowsAfter(mark).size(), 0);
}

// The upload completes on the server while the folder is full, so its result cannot be
// stored then; it is written as soon as there is room, not left for the next start to read
// as unfinished.
void TestAgentStore::uploadFinishedWhileTheFolderIsFullIsStoredOnceThereIsRoom()
{
    const QList<Row> before = root.entityRowsAfter(0);
    const qint64 mark = before.isEmpty() ? 0 : before.last().id;
    const int from = root.serviceLog().size();
    const int uploaded = uploadedNames().size();
    client->ask(OperateCode::ScheduleExecute, QJsonObject { { "uniqueId", large } });
    // The row waits for its upload.
    QTRY_VERIFY_WITH_TIMEOUT(
        root.entityRowsAfter(mark).size() == 1 && root.entityRowsAfter(mark).first().stage == 30,
        kWaitMs);
    QVERIFY(fillProgramFolder());
    const auto free = qScopeGuard([&] { freeProgramFolder(); });
    QTRY_VERIFY2_WITH_TIMEOUT(uploadedNames().size() == uploaded + 1
            && root.serviceLog().mid(from).contains(
                QLatin1String("record store: upload result of row")),
        qPrintable(root.serviceLog().mid(from).right(3000)), kWaitMs);
    QCOMPARE(root.entityRowsAfter(mark).first().stage, 30);
    freeProgramFolder();
    QTRY_COMPARE_WITH_TIMEOUT(root.entityRowsAfter(mark).first().stage, 140, kWaitMs);
    QCOMPARE(root.entityRowsAfter(mark).first().message, QStringLiteral("ok"));

    // Nothing is left for the next start to close.
    QVERIFY(stopService());
    QVERIFY(startService());
    QCOMPARE(root.entityRowsAfter(mark).first().stage, 140);
}

void TestAgentStore::damagedStoreIsNamedAndTheBackupStillLeaves_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("cause");
    QTest::newRow("random bytes") << "random"
                                  << "file is not a database";
    QTest::newRow("cut in half") << "cut"
                                 << "malformed";
}

void TestAgentStore::damagedStoreIsNamedAndTheBackupStillLeaves()
{
    QFETCH(QString, damage);
    QFETCH(QString, cause);
    QVERIFY(stopService());
    const QString store = root.programDir() + QStringLiteral("/storage_db1.sqlite3");
    {
        // Enough log lines that half the file holds some of them.
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(store);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000) "
            "insert into my_backup_log (level, timestamp, text, error) "
            "select 20, 0, 'line ' || i, '' from n")));
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    QFile file(store);
    const qint64 size = file.size();
    QVERIFY(size > 100000);
    if (damage == QLatin1String("random")) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes(int(size), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->generate());
        QCOMPARE(file.write(bytes), size);
        file.close();
    } else {
        QVERIFY(file.resize(size / 2));
    }

    const int from = root.serviceLog().size();
    QVERIFY(startService());
    QTRY_VERIFY_WITH_TIMEOUT(
        errorLinesSince(from).join('\n').contains(QLatin1String("cannot be read")), kWaitMs);
    const QString start = errorLinesSince(from).join('\n');
    QVERIFY2(start.contains(QStringLiteral("record store %1 cannot be read").arg(store))
            && start.contains(cause),
        qPrintable(start));

    // The pages answer a failure with the store's words.
    const QJsonObject page { { "pageNo", 1 }, { "pageSize", 20 } };
    for (const OperateCode code : { OperateCode::LogPage, OperateCode::RecordViewPage }) {
        const QJsonObject reply = client->ask(code, page).value("p").toObject();
        QCOMPARE(reply.value("status").toInt(), 100);
        QVERIFY2(reply.value("errMsg").toString().contains(cause),
            qPrintable(reply.value("errMsg").toString()));
    }

    // The backup still reaches the FTP server, and the log says what was not recorded.
    const int before = root.serviceLog().size();
    QVERIFY(runUploadsOneFile(small));
    const QString run = errorLinesSince(before).join('\n');
    QVERIFY2(run.contains(QStringLiteral("record store: run row of the run of schedule 小库"))
            && run.contains(cause),
        qPrintable(run));

    // A new store for the next case.
    QVERIFY(stopService());
    QVERIFY(QFile::remove(store));
    QVERIFY(startService());
}

int main(int argc, char **argv)
{
    // Before any thread: the mounts of the test are seen only by this program and its children.
    ownMounts = ::unshare(CLONE_NEWNS) == 0
        && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TestAgentStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agentstore.moc"
