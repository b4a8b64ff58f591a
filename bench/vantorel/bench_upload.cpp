// Upload throughput of the library against curl -T, same file, same loopback FTP server,
// same run, in alternating pairs; plus the peak memory of this process while the library
// uploads. Each side's fixed cost (for curl its process start, for both the connection and
// login) is taken as the median of 1-byte uploads and subtracted, so that the figures compare
// moving the bytes.
//
//   bench_vantorel_upload [--size-mib N] [--pairs N]   (defaults 256 MiB, 9 pairs)
#include "benchargs.h"
#include "benchsummary.h"
#include "ftpfixture.h"
#include "pairedtimes.h"
#include "procstatus.h"
#include "vantorel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Written by the upload callback and polled by viaLibrary. 0 means no outcome yet, so viaLibrary
// resets it before each upload; it is atomic so the polling loop rereads it on every pass.
std::atomic<int> lastType { 0 };

// Receives every upload event but keeps only its type; for type 5 it also prints the two text
// fields.
int onUpload(int type, const char *, int64_t, const char *, int64_t, int64_t, const char *text2,
    const char *text3)
{
    if (type == 5)
        std::fprintf(stderr, "upload failed: %s - %s\n", text2, text3);
    lastType = type;
    return 1;
}

// Times the whole curl process, so process start, connection and login are all inside the figure,
// and that is why the 1-byte runs are subtracted later. Returns seconds, or -1 when curl exits
// non-zero or cannot be started. Each round writes its own remote name under /curl, and
// --ftp-create-dirs makes the folder on first use.
double viaCurl(const FtpFixture &server, const QString &file, const QString &netrc, int round)
{
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--netrc-file"), netrc, QStringLiteral("-T"), file,
            QStringLiteral("--ftp-create-dirs"),
            QStringLiteral("ftp://127.0.0.1:%1/curl/r%2.bin").arg(server.port()).arg(round) });
    // nsecsElapsed is divided by 1e9 to give seconds.
    return rc == 0 ? t.nsecsElapsed() / 1e9 : -1;
}

// Queues one upload with the library and waits for the callback. Returns seconds when the last
// event type is 4, and -1 when queueing does not return 1 or the type is anything else.
double viaLibrary(const FtpFixture &server, const QString &file, int round)
{
    lastType = 0;
    QElapsedTimer t;
    t.start();
    // The byte arrays keep the UTF-8 data alive for the call; the temporaries for user, password
    // and file last until the end of the full expression, which covers the call.
    const QByteArray host = server.hostAndPort().toUtf8();
    const QByteArray remote = QStringLiteral("/ours/r%1.bin").arg(round).toUtf8();
    if (AddUpload2(host.constData(), server.user().toUtf8().constData(),
            server.password().toUtf8().constData(), remote.constData(), file.toUtf8().constData(),
            "bench", round, "bench", 30)
        != 1)
        return -1;
    // Polls every 2 ms until the callback stores a non-zero type, so the measured time can run up
    // to about 2 ms past the end.
    while (lastType == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return lastType == 4 ? t.nsecsElapsed() / 1e9 : -1;
}

// Writes size bytes by repeating one 4 MiB block and cutting the last write short: size 1 writes
// one byte, and 6 MiB writes 4 MiB and then 2 MiB. Each byte is (i*131) ^ (i>>9) cut to a char,
// which varies the content instead of filling it with one value.
void writePayload(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    QByteArray block(4 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 9));
    for (qint64 done = 0; done < size; done += block.size())
        f.write(block.constData(), qMin<qint64>(block.size(), size - done));
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The MiB count is shifted left by 20, so the default 256 gives 268435456 bytes.
    const qint64 size = qint64(benchArgument(args, QStringLiteral("--size-mib"), 256)) << 20;
    // Kept at one pair or more, even for 0 or a negative count.
    const int pairs = qMax(1, benchArgument(args, QStringLiteral("--pairs"), 9));
    // Both ends in memory when possible, so the figures are the transfer's, not the disk's.
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    // An empty template makes QTemporaryDir use the system temporary folder, and the folder with
    // everything in it is removed when work goes out of scope.
    QTemporaryDir work(shm ? QStringLiteral("/dev/shm/bench_vantorel-XXXXXX") : QString());
    qputenv("CORVANE_SYSTEM_ROOT", work.path().toUtf8());
    FtpFixture server(QStringLiteral("corvane"), QStringLiteral("s3cret-Pw"), {},
        work.filePath(QStringLiteral("home")));
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "FTP server: %s\n", qPrintable(error));
        return 1;
    }
    const QString file = work.filePath(QStringLiteral("payload.bin"));
    const QString tiny = work.filePath(QStringLiteral("tiny.bin"));
    writePayload(file, size);
    writePayload(tiny, 1);
    const QString netrc = work.filePath(QStringLiteral("netrc"));
    {
        QFile f(netrc);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                    .arg(server.user(), server.password())
                    .toUtf8());
    }
    // Registered before the first upload, so no event is missed.
    SetUploadCallback(onUpload);
    BenchSummary summary;
    std::printf("file %lld MiB, %d pairs, load average %s\n", (long long)(size >> 20), pairs,
        qPrintable(BenchSummary::loadAverage()));

    // curl runs as a separate process, so VmHWM read at the end is the peak of this process alone,
    // which covers the library's uploads.
    const qint64 rssBefore = procStatusKib("VmRSS:");
    int round = 0;
    // Drop each copy at once, so neither side pays for the other's files.
    auto dropCopies = [&](int r) {
        // These paths mirror the remote names "/curl/r<n>.bin" and "/ours/r<n>.bin" under the
        // server's home; only one of them exists for any round.
        QFile::remove(server.home() + QStringLiteral("/curl/r%1.bin").arg(r));
        QFile::remove(server.home() + QStringLiteral("/ours/r%1.bin").arg(r));
        ::sync();
    };
    auto ours = [&](const QString &path) {
        // round goes up on every call, warm-up included, so no upload reuses a remote name.
        const int r = ++round;
        const double s = viaLibrary(server, path, r);
        dropCopies(r);
        return s;
    };
    auto curl = [&](const QString &path) {
        const int r = ++round;
        const double s = viaCurl(server, path, netrc, r);
        dropCopies(r);
        return s;
    };
    // Warm-up: the server's first transfers and curl's first start are slower than the rest.
    ours(tiny);
    curl(tiny);
    // The 1-byte pass runs first; its medians are the fixed costs subtracted below.
    PairedTimes fixed(QStringLiteral("1-byte upload, vantorel vs curl -T"));
    if (!fixed.run(
            pairs, [&] { return ours(tiny); }, [&] { return curl(tiny); }))
        return 1;
    PairedTimes whole(
        QStringLiteral("upload of %1 MiB, vantorel vs curl -T").arg(size >> 20));
    if (!whole.run(
            pairs, [&] { return ours(file); }, [&] { return curl(file); }))
        return 1;

    const double mib = double(size) / (1 << 20);
    // Net time is the full-size median less the 1-byte median. For example, 256 MiB in 0.80 s with
    // 0.05 s of fixed cost gives 0.75 s, or 341.3 MiB/s.
    const double ourNet = whole.oursMedian() - fixed.oursMedian();
    const double curlNet = whole.anchorMedian() - fixed.anchorMedian();
    std::printf("fixed cost (1 byte): vantorel %.1f ms, curl %.1f ms\n",
        fixed.oursMedian() * 1000, fixed.anchorMedian() * 1000);
    std::printf("whole: vantorel %.1f MiB/s, curl %.1f MiB/s\n", mib / whole.oursMedian(),
        mib / whole.anchorMedian());
    std::printf("less the fixed cost: vantorel %.1f MiB/s, curl %.1f MiB/s\n", mib / ourNet,
        mib / curlNet);
    std::printf("process memory: VmRSS before %lld KiB, VmHWM (peak) %lld KiB\n",
        static_cast<long long>(rssBefore), static_cast<long long>(procStatusKib("VmHWM:")));

    summary.add(fixed);
    summary.add(whole, mib, QStringLiteral("MiB"));
    // The last argument is the library's net time over curl's, so a value below 1 means the
    // library took less time; it is 0 when curl's net time is not positive.
    summary.add(QStringLiteral("upload of %1 MiB less each side's 1-byte upload").arg(size >> 20),
        QStringLiteral("%1 s %2 MiB/s").arg(ourNet, 0, 'f', 4).arg(mib / ourNet, 0, 'f', 1),
        QStringLiteral("%1 s %2 MiB/s").arg(curlNet, 0, 'f', 4).arg(mib / curlNet, 0, 'f', 1),
        curlNet > 0 ? ourNet / curlNet : 0);
    summary.print();
    return 0;
}
