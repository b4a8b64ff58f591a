/*
 * Uploads files through AddUpload2 to FTP servers run on this machine and checks what each upload
 * reports. initTestCase must run first: it registers recordResult with SetUploadCallback, and the
 * library then calls it, possibly from its own threads, filing each report under its entity id in
 * a mutex-guarded map that waitForResult polls and resultCount counts. Each test writes a
 * pseudo-random local file, starts a server (FtpFixture, VsftpdFixture, or helpers run as nobody
 * through UserServer), uploads under a fresh id from nextEntity, and then compares SHA-256 digests
 * and looks for leftover .part files. main enters the test network before QTest runs, and exits
 * with 1 if it cannot.
 */
#include "freeport.h"
#include "ftpfixture.h"
#include "ftpnetwork.h"
#include "ftpvsftpd.h"
#include "otheruser.h"
#include "procstatus.h"
#include "userserver.h"
#include "vantorel.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

// Uploads through the exported functions to FTP servers of this machine: on loopback, and on an
// address of a network namespace of the test's own that is not loopback.

namespace {

// One report from the upload callback, copied out of the C strings so it outlives the call; the
// tests read type 4 as arrived and type 5 as failed.
struct Result
{
    int type = 0;
    QByteArray uniqueId;
    QByteArray text1;
    int64_t size = 0;
    // Tries the library reports for the upload: the tests expect 1 where an error is not retried
    // and 4 where it is retried until it gives up.
    int64_t attempts = 0;
    QString text2;
    QString text3;
};

// Guards results, which recordResult fills from whatever thread the library calls it on while the
// test thread reads it.
std::mutex resultsMutex;
std::map<int64_t, std::vector<Result>> results; // by entity id

// Callback passed to SetUploadCallback: every argument is copied before it returns, because the
// pointers need not stay valid afterwards. A null text2 or text3 becomes an empty QString. It
// returns 1 on every call.
int recordResult(int type, const char *uniqueId, int64_t entityId, const char *text1, int64_t size,
    int64_t attempts, const char *text2, const char *text3)
{
    // The Result, with its string copies, is built before the lock is taken, so the lock is held
    // only for the insertion.
    Result r { type, uniqueId, text1, size, attempts, QString::fromUtf8(text2 ? text2 : ""),
        QString::fromUtf8(text3 ? text3 : "") };
    std::lock_guard<std::mutex> lock(resultsMutex);
    // Reports are appended, not replaced, so a second report for the same id is kept and shows up
    // in resultCount.
    results[entityId].push_back(r);
    return 1;
}

// Polls every 20 ms until a report for entityId exists or timeoutMs has passed. It copies the
// first report into out and leaves it in the map, so a second call returns the same report. On
// timeout it returns false and leaves out untouched; with a timeout of 0 or less the loop never
// runs, so it returns false without looking.
bool waitForResult(int64_t entityId, int timeoutMs, Result *out)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            auto it = results.find(entityId);
            if (it != results.end() && !it->second.empty()) {
                *out = it->second.front();
                return true;
            }
        }
        QTest::qSleep(20);
    }
    return false;
}

// Number of reports filed so far for entityId, 0 when there are none; twentyQueuedUploadsAllArrive
// uses it to show that no upload was reported twice.
std::size_t resultCount(int64_t entityId)
{
    std::lock_guard<std::mutex> lock(resultsMutex);
    auto it = results.find(entityId);
    return it == results.end() ? 0 : it->second.size();
}

// A file of size bytes that differs from any other seed, written in pieces.
bool writeFile(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // One 1 MiB block is refilled for each piece. Leaving it uninitialized is harmless because the
    // inner loop overwrites every 4-byte word, and 1 << 20 is a multiple of 4.
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The seed sets the starting state, so files written with different seeds get different
    // contents; the same seed always gives the same bytes.
    quint32 x = seed * 2654435761u + 1;
    for (qint64 done = 0; done < size;) {
        // Three shift-and-xor steps advance the state for each 4-byte word, which is copied in the
        // machine's byte order.
        for (int i = 0; i < block.size(); i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            memcpy(block.data() + i, &x, 4);
        }
        // The last piece is cut to what remains: 3 << 20 bytes are three full blocks, while 4096
        // bytes are the first 4096 bytes of one block. A size of 0 writes nothing and leaves an
        // empty file.
        const qint64 n = qMin<qint64>(block.size(), size - done);
        // A short write fails the whole call, and the partly written file is left in place.
        if (f.write(block.constData(), n) != n)
            return false;
        done += n;
    }
    return true;
}

// Hex SHA-256 of the file, read through the device rather than loaded whole; a file that cannot be
// opened gives an empty QByteArray, which differs from any real digest.
QByteArray digestOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Every file at any depth under home whose path ends in .part; each test that calls it expects the
// list to be empty after its upload has ended.
QStringList leftovers(const QString &home)
{
    QStringList found;
    QDirIterator it(home, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".part")))
            found << path;
    }
    return found;
}

// Uploads to a FtpFixture with the fixture's own password unless one is given. The test is isNull,
// not isEmpty, so the default null array picks the fixture's password while an explicit value,
// even an empty one, is sent as it is. Returns AddUpload2's result, which every test expects to be
// 1 before it waits for the callback.
int upload(const FtpFixture &server, const QByteArray &remote, const QString &local,
    int64_t entityId, const QByteArray &password = QByteArray())
{
    const QByteArray pw = password.isNull() ? server.password().toUtf8() : password;
    // The QByteArray temporaries made by toUtf8 live until the end of this full expression, so
    // their constData pointers stay valid for the whole call.
    return AddUpload2(server.hostAndPort().toUtf8().constData(), server.user().toUtf8().constData(),
        pw.constData(), remote.constData(), local.toUtf8().constData(), "uid-1", entityId, "db1",
        30);
}

// For servers named by a host string rather than a FtpFixture, such as vsftpd or an address with
// the port already filled in; it passes 5 as the last argument where upload passes 30.
int uploadTo(const QString &host, const QString &user, const QString &password,
    const QByteArray &remote, const QString &local, int64_t entityId)
{
    return AddUpload2(host.toUtf8().constData(), user.toUtf8().constData(),
        password.toUtf8().constData(), remote.constData(), local.toUtf8().constData(), "uid-1",
        entityId, "db1", 5);
}

// Runs openssl with args in folder; its output when it failed, else empty.
QString openssl(const QString &folder, const QStringList &args)
{
    // Merged channels make readAll return stdout and stderr together. A run counts as failed if it
    // does not finish within 60 s, crashes or exits non-zero, and errorString adds the reason, for
    // example when openssl cannot be started.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    const bool done = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return done ? QString() : QString::fromUtf8(process.readAll()) + process.errorString();
}

// In folder: ca.crt (a CA of the test's own), server.crt and server.key for 127.0.0.1 signed by
// it, and other-ca.crt, a CA that vouches for nothing here. Empty, or what failed.
QString makeCertificates(const QString &folder)
{
    QFile extension(folder + QStringLiteral("/san.ext"));
    if (!extension.open(QIODevice::WriteOnly)
        || extension.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return QStringLiteral("cannot write san.ext");
    extension.close();
    // Arguments for a self-signed certificate with a new unencrypted 2048-bit RSA key (-nodes),
    // valid for two days, written to name.key and name.crt.
    const auto ca = [](const QString &name) {
        return QStringList { QStringLiteral("req"), QStringLiteral("-x509"),
            QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-keyout"),
            name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".crt"),
            QStringLiteral("-subj"), QStringLiteral("/CN=corvane test ") + name };
    };
    // Each later step runs only while failed is still empty, so the first failure's output is what
    // is returned. The order matters: signing needs ca.key and ca.crt from the first step and
    // server.csr from the third.
    QString failed = openssl(folder, ca(QStringLiteral("ca")));
    if (failed.isEmpty())
        failed = openssl(folder, ca(QStringLiteral("other-ca")));
    if (failed.isEmpty())
        failed = openssl(folder,
            { QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
                QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=127.0.0.1") });
    // Signs server.csr with the test CA. -CAcreateserial creates the CA's serial file on first
    // use, so the folder needs no serial file beforehand.
    if (failed.isEmpty())
        failed = openssl(folder,
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), QStringLiteral("san.ext"), QStringLiteral("-out"),
                QStringLiteral("server.crt") });
    return failed;
}

// Counts the log lines that start with command; a missing log counts 0. Matching is by prefix, so
// "STOR " also counts every "STOR dropped.bak." line, which lets the dropped-transfer test compare
// the two counts.
int countInLog(const QString &logPath, const QByteArray &command)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(command))
            ++n;
    return n;
}

} // namespace

// Each slot starts its own servers. work holds the local files and the system root for the whole
// run.
class TestFtpUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void largeFileArrivesWholeWithBoundedMemory();
    void unusualPathsAndHosts_data();
    void unusualPathsAndHosts();
    void droppedTransferIsCompleted_data();
    void droppedTransferIsCompleted();
    void twentyQueuedUploadsAllArrive();
    void wrongPasswordFailsWithoutRetryStorm();
    void serverNotRunningFailsAfterRetries();
    void localFileThatIsNoPlainFileFails_data();
    void localFileThatIsNoPlainFileFails();
    void serversOfThisMachineAreChecked_data();
    void serversOfThisMachineAreChecked();
    void stockVsftpdReceivesUploads();
    void dataConnectionGoesOnlyToTheServersProcess();
    void serverFailuresSayTheServersWords_data();
    void serverFailuresSayTheServersWords();
    void tlsWheneverTheServerOffersIt_data();
    void tlsWheneverTheServerOffersIt();

private:
    QTemporaryDir work;
    // Each test increments it before use, so ids start at 1001 and are never reused in a run; a
    // report for one test's upload can never be taken for another's.
    int64_t nextEntity = 1000;
};

// Runs before every other slot. It points CORVANE_SYSTEM_ROOT at work/root, where the TLS test
// later writes etc/ssl/certs as the trust store, and registers recordResult.
void TestFtpUpload::initTestCase()
{
    QVERIFY(work.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", work.filePath(QStringLiteral("root")).toUtf8());
    QCOMPARE(SetUploadCallback(recordResult), 1);
}

// A 200 MiB file; VmHWM is the peak resident size, so its growth across the upload bounds what the
// transfer held at once. The limit is 48 MiB, under a quarter of the file.
void TestFtpUpload::largeFileArrivesWholeWithBoundedMemory()
{
    FtpFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString local = work.filePath(QStringLiteral("large.bak"));
    QVERIFY(writeFile(local, 200ll << 20, 1));

    const qint64 peakBefore = procStatusKib("VmHWM:");
    const int64_t entity = ++nextEntity;
    QCOMPARE(upload(server, "/backup/2024/large.bak", local, entity), 1);
    Result r;
    // 240 s is the budget for the whole 200 MiB transfer, retries included.
    QVERIFY(waitForResult(entity, 240000, &r));
    QCOMPARE(r.type, 4);
    QCOMPARE(r.uniqueId, QByteArray("uid-1"));
    QCOMPARE(r.text1, QByteArray("db1"));
    // The reported size is the file's size in bytes: 200 << 20 = 209715200.
    QCOMPARE(r.size, int64_t(200) << 20);
    QCOMPARE(
        r.text2, QStringLiteral("ftp://127.0.0.1:%1/backup/2024/large.bak").arg(server.port()));
    // The transfer streams the file: memory must not grow with its size.
    const qint64 grownKb = procStatusKib("VmHWM:") - peakBefore;
    QVERIFY2(grownKb < 48 * 1024, qPrintable(QStringLiteral("peak grew %1 KiB").arg(grownKb)));

    const QString remote = server.home() + QStringLiteral("/backup/2024/large.bak");
    QCOMPARE(QFileInfo(remote).size(), QFileInfo(local).size());
    QCOMPARE(digestOf(remote), digestOf(local));
    // Besides the digest check, no .part file may be left anywhere in the server's home.
    QCOMPARE(leftovers(server.home()), QStringList());
}

void TestFtpUpload::unusualPathsAndHosts_data()
{
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("urlHost");
    QTest::newRow("Chinese folders and file name")
        << QStringList() << QStringLiteral("/备份/数据库 一/测试_2024.bak")
        << QStringLiteral("127.0.0.1");
    QTest::newRow("relative path into the login folder")
        << QStringList() << QStringLiteral("plain.bak") << QStringLiteral("127.0.0.1");
    QTest::newRow("blanks, percent and hash in names")
        << QStringList() << QStringLiteral("/a b/50% #1.bak") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 loopback in brackets")
        << QStringList { QStringLiteral("--ipv6") } << QStringLiteral("/v6/file.bak")
        << QStringLiteral("[::1]");
}

void TestFtpUpload::unusualPathsAndHosts()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, remotePath);
    QFETCH(QString, urlHost);
    // The fixture is started with the row's arguments, which add --ipv6 for the last row only.
    FtpFixture server(QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"), serverArgs);
    QString error;
    // Only the IPv6 row may be skipped when its server cannot start; for any other row a failed
    // start is caught by the QVERIFY2 below, with the error.
    if (!server.start(&error) && serverArgs.contains(QStringLiteral("--ipv6")))
        QSKIP("no IPv6 loopback here");
    QVERIFY2(server.isRunning(), qPrintable(error));

    // A local name with non-ASCII characters and a blank, so the local path is tested as well as
    // the remote one.
    const QString local = work.filePath(QStringLiteral("本地 文件.bak"));
    QVERIFY(writeFile(local, 3 << 20, 7));
    const int64_t entity = ++nextEntity;
    QCOMPARE(upload(server, remotePath.toUtf8(), local, entity), 1);
    Result r;
    QVERIFY(waitForResult(entity, 60000, &r));
    QVERIFY2(r.type == 4, qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
    const QString shown = remotePath.startsWith('/') ? remotePath : '/' + remotePath;
    QCOMPARE(r.text2, QStringLiteral("ftp://%1:%2%3").arg(urlHost).arg(server.port()).arg(shown));
    QCOMPARE(digestOf(server.home() + shown), digestOf(local));
}

void TestFtpUpload::droppedTransferIsCompleted_data()
{
    QTest::addColumn<bool>("serverResumes");
    QTest::newRow("resumed with APPE from what arrived") << true;
    QTest::newRow("sent again when the server cannot resume") << false;
}

void TestFtpUpload::droppedTransferIsCompleted()
{
    QFETCH(bool, serverResumes);
    // One log per row, so the APPE and STOR counts of one row are not mixed with those of the
    // other.
    const QString log = work.filePath(QStringLiteral("drop-%1.log").arg(serverResumes));
    // The server drops the data connection after 5 MiB of a 20 MiB file, so at least one more try
    // is needed, hence attempts >= 2 below.
    QStringList args { QStringLiteral("--drop-after"), QString::number(5 << 20),
        QStringLiteral("--log"), log };
    if (!serverResumes)
        args << QStringLiteral("--no-resume");
    FtpFixture server(QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"), args);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString local = work.filePath(QStringLiteral("dropped.bak"));
    QVERIFY(writeFile(local, 20 << 20, 3));

    const int64_t entity = ++nextEntity;
    QCOMPARE(upload(server, "/drop/dropped.bak", local, entity), 1);
    Result r;
    QVERIFY(waitForResult(entity, 120000, &r));
    QVERIFY2(r.type == 4, qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
    QVERIFY(r.attempts >= 2);
    QCOMPARE(digestOf(server.home() + QStringLiteral("/drop/dropped.bak")), digestOf(local));
    QCOMPARE(leftovers(server.home()), QStringList());
    // Only the resuming server has to see APPE; with --no-resume the file is sent again and may be
    // stored with STOR alone.
    if (serverResumes)
        QVERIFY(countInLog(log, "APPE ") >= 1);
    // The final name is only ever given by a rename, never by the transfer itself.
    QCOMPARE(countInLog(log, "STOR ") + countInLog(log, "APPE "),
        countInLog(log, "STOR dropped.bak.") + countInLog(log, "APPE dropped.bak."));
}

// Twenty 256 KiB uploads are all queued before any wait. Seeds 100 to 119 differ, so a file stored
// under another upload's name fails its digest.
void TestFtpUpload::twentyQueuedUploadsAllArrive()
{
    FtpFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    std::vector<int64_t> entities;
    for (int i = 0; i < 20; ++i) {
        const QString local = work.filePath(QStringLiteral("many-%1.bak").arg(i));
        QVERIFY(writeFile(local, 256 << 10, 100 + i));
        entities.push_back(++nextEntity);
        QCOMPARE(
            upload(server, QStringLiteral("/many/f%1.bak").arg(i).toUtf8(), local, entities.back()),
            1);
    }
    for (int i = 0; i < 20; ++i) {
        Result r;
        QVERIFY(waitForResult(entities[i], 120000, &r));
        QVERIFY2(r.type == 4, qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
        QCOMPARE(digestOf(server.home() + QStringLiteral("/many/f%1.bak").arg(i)),
            digestOf(work.filePath(QStringLiteral("many-%1.bak").arg(i))));
    }
    // The 200 ms pause gives a late duplicate report the time to arrive before every id is
    // required to have exactly one.
    QTest::qSleep(200);
    for (int64_t e : entities)
        QCOMPARE(resultCount(e), std::size_t(1));
}

// The server logs the commands it gets, so the PASS count shows how many times the password was
// sent.
void TestFtpUpload::wrongPasswordFailsWithoutRetryStorm()
{
    const QString log = work.filePath(QStringLiteral("login.log"));
    FtpFixture server(
        QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"), { QStringLiteral("--log"), log });
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString local = work.filePath(QStringLiteral("login.bak"));
    QVERIFY(writeFile(local, 4096, 9));

    const int64_t entity = ++nextEntity;
    QCOMPARE(upload(server, "/x/login.bak", local, entity, "wrong-Secret-42"), 1);
    Result r;
    QVERIFY(waitForResult(entity, 60000, &r));
    QCOMPARE(r.type, 5);
    QCOMPARE(r.text2, QStringLiteral("FTP登录失败"));
    QVERIFY(!r.text3.isEmpty());
    // The password sent must appear in neither text of the failure report.
    QVERIFY(!r.text2.contains(QStringLiteral("wrong-Secret-42")));
    QVERIFY(!r.text3.contains(QStringLiteral("wrong-Secret-42")));
    QCOMPARE(r.attempts, int64_t(1));
    // Waits 500 ms before counting, so a retry that sends PASS again after the report would still
    // be counted.
    QTest::qSleep(500);
    QCOMPARE(countInLog(log, "PASS"), 1);
    QVERIFY(!QFile::exists(server.home() + QStringLiteral("/x/login.bak")));
}

void TestFtpUpload::serverNotRunningFailsAfterRetries()
{
    // Started and then stopped, so its port is a real one on which nothing listens any more.
    FtpFixture gone;
    QString error;
    QVERIFY2(gone.start(&error), qPrintable(error));
    gone.stop(); // its port is now closed
    const QString local = work.filePath(QStringLiteral("nobody.bak"));
    QVERIFY(writeFile(local, 4096, 11));

    const int64_t entity = ++nextEntity;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(upload(gone, "/n/nobody.bak", local, entity), 1);
    Result r;
    QVERIFY(waitForResult(entity, 90000, &r));
    QCOMPARE(r.type, 5);
    QCOMPARE(r.text2, QStringLiteral("连接FTP服务器失败"));
    QVERIFY(!r.text3.isEmpty());
    QCOMPARE(r.attempts, int64_t(4));
    // 13000 ms leaves one second of slack under the 14 s of pauses.
    QVERIFY(timer.elapsed() >= 13000); // paused 2 + 4 + 8 s between the attempts
}

void TestFtpUpload::localFileThatIsNoPlainFileFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.bak";
    // A local user who may write in the backup folder must not get root's files uploaded.
    QTest::newRow("link planted by nobody") << "planted/link.bak";
    // Opening a FIFO for reading blocks until a writer appears, and nothing here ever writes to
    // it; the 30 s wait below bounds the test if the upload blocks.
    QTest::newRow("pipe, refused without waiting for a writer") << "pipe.bak";
    QTest::newRow("folder") << "planted";
}

void TestFtpUpload::localFileThatIsNoPlainFileFails()
{
    QFETCH(QString, name);
    QTemporaryDir top;
    // Others get the right to enter top, so nobody can get into planted to make the link;
    // root-only stays closed to them.
    QVERIFY(QFile::setPermissions(top.path(), QFile::permissions(top.path()) | QFile::ExeOther));
    const QString secret = top.filePath(QStringLiteral("root-only/secret.bak"));
    QVERIFY(QDir(top.path()).mkpath(QStringLiteral("root-only")));
    QVERIFY(writeFile(secret, 4096, 7));
    const QString planted = top.filePath(QStringLiteral("planted"));
    QVERIFY(QDir(top.path()).mkdir(QStringLiteral("planted")));
    // The FIFO is made for every row but is read only by the pipe row.
    QCOMPARE(
        ::mkfifo(QFile::encodeName(top.filePath(QStringLiteral("pipe.bak"))).constData(), 0600), 0);
    if (name.endsWith(QLatin1String("link.bak"))) {
        if (!canRunAsOtherUsers())
            QSKIP("planting a link as nobody needs root and setpriv");
        // planted is handed to uid and gid 65534, and ln -s runs as nobody, so the link belongs to
        // nobody and points at the secret only root may read.
        QCOMPARE(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
        QCOMPARE(runCommandAs(QStringLiteral("nobody"), QStringLiteral("/bin/ln"),
                     { QStringLiteral("-s"), secret, top.filePath(name) })
                     .exitCode,
            0);
    }

    FtpFixture server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const int64_t entity = ++nextEntity;
    QCOMPARE(upload(server, "/m/file.bak", top.filePath(name), entity), 1);
    Result r;
    QVERIFY(waitForResult(entity, 30000, &r));
    QCOMPARE(r.type, 5);
    QCOMPARE(r.text2, QStringLiteral("打开本地文件失败"));
    // The reason names the file given: "link.bak" for the link row and "planted" for the folder
    // row, since QFileInfo("planted").fileName() is "planted".
    QVERIFY(r.text3.contains(QFileInfo(name).fileName()));
    // Whatever the reason for the refusal, nothing may reach the server.
    QVERIFY(!QFileInfo::exists(server.home() + QStringLiteral("/m/file.bak")));
}

void TestFtpUpload::serversOfThisMachineAreChecked_data()
{
    // Where nobody listens on the port, where root's server listens (if anywhere), the host the
    // upload names ("P" for the port), and whether root's server is to get the file.
    QTest::addColumn<QStringList>("squatted");
    QTest::addColumn<QString>("serverAddress");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("arrives");
    // The LAN address and the names come from ftpnetwork.h; they belong to the test network that
    // main enters.
    const QString lan = QString::fromLatin1(kFtpLanAddress);
    const QString lanName = QString::fromLatin1(kFtpLanName);
    const QString bothName = QString::fromLatin1(kFtpBothName);
    QTest::newRow("LAN address, server down")
        << QStringList { lan } << QString() << lan + QStringLiteral(":P") << false;
    QTest::newRow("LAN address beside root's server on loopback")
        << QStringList { lan } << QStringLiteral("127.0.0.1") << lan + QStringLiteral(":P")
        << false;
    QTest::newRow("name of the LAN address")
        << QStringList { lan } << QString() << lanName + QStringLiteral(":P") << false;
    QTest::newRow("name of loopback and the LAN address, both nobody's")
        << QStringList { QStringLiteral("127.0.0.1"), lan } << QString()
        << bothName + QStringLiteral(":P") << false;
    QTest::newRow("127.0.0.2") << QStringList { QStringLiteral("127.0.0.2") } << QString()
                               << QStringLiteral("127.0.0.2:P") << false;
    QTest::newRow("::1") << QStringList { QStringLiteral("::1") } << QString()
                         << QStringLiteral("[::1]:P") << false;
    QTest::newRow("root's server on the LAN address")
        << QStringList() << lan << lan + QStringLiteral(":P") << true;
    QTest::newRow("name: root's server on loopback, nobody on the LAN address")
        << QStringList { lan } << QStringLiteral("127.0.0.1") << bothName + QStringLiteral(":P")
        << true;
}

// An address of this machine that is not loopback reaches listeners of local users as
// loopback does: the login and the file go only to root's server there, whatever the name.
void TestFtpUpload::serversOfThisMachineAreChecked()
{
    QFETCH(QStringList, squatted);
    QFETCH(QString, serverAddress);
    QFETCH(QString, host);
    QFETCH(bool, arrives);
    // Started only for rows with a serverAddress, which it binds to in place of its default.
    FtpFixture server(QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"),
        serverAddress.isEmpty() ? QStringList()
                                : QStringList { QStringLiteral("--address"), serverAddress });
    QString error;
    // Without root's server any free port will do; with it, the squatters must take the server's
    // port on their own addresses, so the host name decides which listener is reached.
    int port = freePort();
    if (!serverAddress.isEmpty()) {
        QVERIFY2(server.start(&error), qPrintable(error));
        port = server.port();
    }
    // nobody's servers take any login and log what they are sent, in a folder of nobody's.
    QTemporaryDir trap;
    QVERIFY(trap.isValid());
    // Read, write and enter rights for owner and others, so nobody's servers can reach their homes
    // below and write their logs there.
    QVERIFY(QFile::setPermissions(trap.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
    std::vector<std::unique_ptr<UserServer>> squatters;
    for (const QString &address : squatted) {
        // Each squatter's home is named by its index, 0, 1 and so on, which the checks below
        // rebuild with trap.filePath(QString::number(i)).
        const QString home = trap.filePath(QString::number(squatters.size()));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chown(QFile::encodeName(home).constData(), 65534, 65534) == 0);
        // Squatters are given root's server's user and password, so a login sent to them would be
        // accepted and logged.
        squatters.push_back(
            std::make_unique<UserServer>(QStringLiteral("nobody"), QStringLiteral("ftpserver.py"),
                QStringList { QString::number(port), home, server.user(), server.password(),
                    QStringLiteral("--address"), address, QStringLiteral("--log"),
                    home + QStringLiteral("/commands.log") }));
        QVERIFY2(squatters.back()->start(&error), qPrintable(error));
    }

    const QString local = work.filePath(QStringLiteral("here.bak"));
    QVERIFY(writeFile(local, 1 << 20, 21));
    const int64_t entity = ++nextEntity;
    host.replace(QStringLiteral("P"), QString::number(port));
    QCOMPARE(uploadTo(host, server.user(), server.password(), "/in/here.bak", local, entity), 1);
    Result r;
    QVERIFY(waitForResult(entity, 90000, &r));
    // Whatever the outcome, no squatter may have got a PASS command or have created the in folder.
    for (int i = 0; i < squatted.size(); ++i) {
        const QString home = trap.filePath(QString::number(i));
        QCOMPARE(countInLog(home + QStringLiteral("/commands.log"), "PASS"), 0);
        QVERIFY2(!QFile::exists(home + QStringLiteral("/in")), qPrintable(squatted.at(i)));
    }
    if (arrives) {
        QVERIFY2(r.type == 4, qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
        QCOMPARE(digestOf(server.home() + QStringLiteral("/in/here.bak")), digestOf(local));
    } else {
        QCOMPARE(r.type, 5);
        QCOMPARE(r.attempts, int64_t(1)); // a squatter stays: no retry
        // The reason must name the owning uid 65534 as nobody and say that the login was held
        // back.
        QVERIFY2(r.text3.contains(QStringLiteral("uid 65534 (nobody)"))
                && r.text3.contains(QStringLiteral("the login was not sent")),
            qPrintable(r.text3));
    }
}

// vsftpd as Debian runs it: the passive data sockets belong to its nobody helper, the process
// that also holds the control connection.
void TestFtpUpload::stockVsftpdReceivesUploads()
{
    VsftpdFixture vsftpd;
    QString error;
    QVERIFY2(vsftpd.start(&error), qPrintable(error));
    const QString local = work.filePath(QStringLiteral("vsftpd.bak"));
    QVERIFY(writeFile(local, 3 << 20, 23));
    // The second path also needs the folder new to be created on the server.
    for (const QByteArray &remote :
        { QByteArray("/in/vsftpd.bak"), QByteArray("/in/new/v2.bak") }) {
        const int64_t entity = ++nextEntity;
        QCOMPARE(uploadTo(vsftpd.hostAndPort(), QStringLiteral("anonymous"),
                     QStringLiteral("corvane@"), remote, local, entity),
            1);
        Result r;
        QVERIFY(waitForResult(entity, 90000, &r));
        QVERIFY2(r.type == 4, qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
        // On this server each upload has to succeed at the first try.
        QCOMPARE(r.attempts, int64_t(1));
        QCOMPARE(digestOf(vsftpd.root() + QString::fromUtf8(remote)), digestOf(local));
    }
    QCOMPARE(leftovers(vsftpd.root()), QStringList());
}

// root's server names, for its data, a port where nobody listens: the login went to root's
// server, the file must not go to nobody.
void TestFtpUpload::dataConnectionGoesOnlyToTheServersProcess()
{
    // nobody's sink listens on a free port, and root's server announces that same port for passive
    // data, so the data connection would reach the sink.
    const quint16 dataPort = freePort();
    UserServer sink(QStringLiteral("nobody"), QStringLiteral("datasink.py"),
        { QStringLiteral("127.0.0.1"), QString::number(dataPort) });
    QString error;
    QVERIFY2(sink.start(&error), qPrintable(error));
    FtpFixture server(QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"),
        { QStringLiteral("--pasv-port"), QString::number(dataPort) });
    QVERIFY2(server.start(&error), qPrintable(error));

    const QString local = work.filePath(QStringLiteral("data.bak"));
    QVERIFY(writeFile(local, 1 << 20, 25));
    const int64_t entity = ++nextEntity;
    QCOMPARE(uploadTo(server.hostAndPort(), server.user(), server.password(), "/in/data.bak", local,
                 entity),
        1);
    Result r;
    const bool ended = waitForResult(entity, 90000, &r);
    // Gives the sink 300 ms to print what it received. Every line must read "RECEIVED 0", and no
    // lines pass too; the sink is checked before ended so that bytes which reached it are reported
    // even if no result came.
    QTest::qSleep(300);
    for (const QString &line : sink.lines())
        QCOMPARE(line, QStringLiteral("RECEIVED 0"));
    QVERIFY(ended);
    QCOMPARE(r.type, 5);
    QCOMPARE(r.attempts, int64_t(1));
    QVERIFY2(r.text3.contains(QStringLiteral("FTP data connection 127.0.0.1:%1").arg(dataPort))
            && r.text3.contains(QStringLiteral("uid 65534 (nobody)"))
            && r.text3.contains(QStringLiteral("the file was not sent")),
        qPrintable(r.text3));
}

void TestFtpUpload::serverFailuresSayTheServersWords_data()
{
    // vsftpd's config lines, whether its root is a 1 MiB tmpfs, whether "in" is root's (no
    // write right for the login), the remote path, the reply the reason must quote, the tries.
    QTest::addColumn<QStringList>("config");
    QTest::addColumn<bool>("smallDisk");
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QByteArray>("remote");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("tries");
    QTest::newRow("no write right: 553, not retried")
        << QStringList() << false << true << QByteArray("/in/x.bak")
        << QStringLiteral("(server reply: 553 Could not create file.)") << 1;
    QTest::newRow("folder creation refused: 550, not retried")
        << QStringList { QStringLiteral("anon_mkdir_write_enable=NO") } << false << false
        << QByteArray("/in/new/x.bak") << QStringLiteral("(server reply: 550 Permission denied.)")
        << 1;
    QTest::newRow("full disk: 451, its partial file removed")
        << QStringList() << true << false << QByteArray("/in/x.bak")
        << QStringLiteral("(server reply: 451 Failure writing to local file.)") << 4;
}

void TestFtpUpload::serverFailuresSayTheServersWords()
{
    QFETCH(QStringList, config);
    QFETCH(bool, smallDisk);
    QFETCH(bool, readOnlyFolder);
    QFETCH(QByteArray, remote);
    QFETCH(QString, reply);
    QFETCH(int, tries);
    QTemporaryDir disk;
    QVERIFY(disk.isValid());
    const QByteArray root = QFile::encodeName(disk.path());
    // The test's own mount namespace: the tmpfs is seen here alone and goes with the process.
    if (smallDisk)
        QVERIFY(::mount("tmpfs", root.constData(), "tmpfs", 0, "size=1m,mode=0755") == 0);
    // vsftpd serves disk, which for the full-disk row is the 1 MiB tmpfs, with the row's config
    // lines added.
    VsftpdFixture vsftpd(config, disk.path());
    QString error;
    QVERIFY2(vsftpd.start(&error), qPrintable(error));
    if (readOnlyFolder)
        QVERIFY(::chown((root + "/in").constData(), 0, 0) == 0);
    const QString local = work.filePath(QStringLiteral("refused.bak"));
    QVERIFY(writeFile(local, 3 << 20, 27));

    const int64_t entity = ++nextEntity;
    QCOMPARE(uploadTo(vsftpd.hostAndPort(), QStringLiteral("anonymous"), QStringLiteral("corvane@"),
                 remote, local, entity),
        1);
    Result r;
    QVERIFY(waitForResult(entity, 90000, &r));
    // Stopped before the checks, so no more writes reach disk while .part files are searched for,
    // and the tmpfs is no longer in use when it is unmounted.
    vsftpd.stop();
    QCOMPARE(r.type, 5);
    QVERIFY2(r.text3.contains(reply), qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
    // 553 and 550 end after one try; the 451 row is tried 4 times.
    QCOMPARE(r.attempts, int64_t(tries));
    // For the full-disk row the partial file of each try must be removed.
    QCOMPARE(leftovers(disk.path()), QStringList());
    if (smallDisk)
        QVERIFY(::umount(root.constData()) == 0);
}

void TestFtpUpload::tlsWheneverTheServerOffersIt_data()
{
    // Whether the server offers TLS, the CA the trust store holds, whether the upload arrives,
    // and what the result's text3 must hold.
    QTest::addColumn<bool>("offersTls");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<bool>("arrives");
    QTest::addColumn<QString>("said");
    QTest::newRow("TLS, its certificate from a trusted CA")
        << true << QStringLiteral("ca.crt") << true << QString();
    QTest::newRow("TLS, its certificate from a CA nobody trusts")
        << true << QStringLiteral("other-ca.crt") << false
        << QStringLiteral("SSL certificate problem");
    // Without TLS the upload still goes through, and text3 says that it was sent in plain.
    QTest::newRow("no TLS") << false << QStringLiteral("ca.crt") << true
                            << QStringLiteral("sent in plain FTP: the server offers no TLS");
}

// The login and the file go in TLS whenever the server offers it, to a server whose certificate
// the trust store (the test root's /etc/ssl) vouches for; never in plain to one it does not.
void TestFtpUpload::tlsWheneverTheServerOffersIt()
{
    QFETCH(bool, offersTls);
    QFETCH(QString, trusted);
    QFETCH(bool, arrives);
    QFETCH(QString, said);
    QTemporaryDir keys;
    QVERIFY(keys.isValid());
    const QString made = makeCertificates(keys.path());
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString certs = work.filePath(QStringLiteral("root/etc/ssl/certs"));
    QVERIFY(QDir().mkpath(certs));
    const QString store = certs + QStringLiteral("/ca-certificates.crt");
    // Removed first because QFile::copy does not overwrite an existing file; the store then holds
    // only the row's CA.
    QFile::remove(store);
    QVERIFY(QFile::copy(keys.filePath(trusted), store));

    const QString log = keys.filePath(QStringLiteral("vsftpd.log"));
    // Protocol logging writes the commands the server gets, so the failing rows can look for AUTH
    // and USER.
    QStringList config { QStringLiteral("log_ftp_protocol=YES"),
        QStringLiteral("xferlog_enable=YES"), QStringLiteral("xferlog_std_format=NO"),
        QStringLiteral("vsftpd_log_file=") + log };
    // A server that takes the login and the data in TLS alone: what arrives went in TLS.
    if (offersTls)
        config += { QStringLiteral("ssl_enable=YES"), QStringLiteral("allow_anon_ssl=YES"),
            QStringLiteral("force_anon_logins_ssl=YES"), QStringLiteral("force_anon_data_ssl=YES"),
            QStringLiteral("require_ssl_reuse=NO"),
            QStringLiteral("rsa_cert_file=") + keys.filePath(QStringLiteral("server.crt")),
            QStringLiteral("rsa_private_key_file=") + keys.filePath(QStringLiteral("server.key")) };
    VsftpdFixture vsftpd(config);
    QString error;
    QVERIFY2(vsftpd.start(&error), qPrintable(error));
    const QString local = work.filePath(QStringLiteral("tls.bak"));
    QVERIFY(writeFile(local, 2 << 20, 29));
    const int64_t entity = ++nextEntity;
    QCOMPARE(uploadTo(vsftpd.hostAndPort(), QStringLiteral("anonymous"), QStringLiteral("corvane@"),
                 "/in/tls.bak", local, entity),
        1);
    Result r;
    QVERIFY(waitForResult(entity, 90000, &r));
    // The store is removed before any check, so a failing check, which returns at once, does not
    // leave it for later tests.
    QFile::remove(store);
    vsftpd.stop();

    if (arrives) {
        QVERIFY2(r.type == 4, qPrintable(r.text2 + QStringLiteral(" - ") + r.text3));
        QCOMPARE(digestOf(vsftpd.root() + QStringLiteral("/in/tls.bak")), digestOf(local));
        QCOMPARE(r.text3, said);
    } else {
        QCOMPARE(r.type, 5);
        QVERIFY2(r.text3.contains(said), qPrintable(r.text3));
        QCOMPARE(r.attempts, int64_t(1));
        QFile commands(log);
        QVERIFY(commands.open(QIODevice::ReadOnly));
        const QByteArray seen = commands.readAll();
        // The client asked for TLS, and after the certificate was refused it sent no USER, so
        // neither the login nor the file went in plain.
        QVERIFY2(seen.contains("AUTH") && !seen.contains("USER"), seen.constData());
    }
}

// A main of its own, so the test network is entered before any slot runs and every server and
// upload of the run lives in it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (!enterFtpTestNetwork(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TestFtpUpload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ftpupload.moc"
