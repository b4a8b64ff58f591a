// Upload throughput of the library against curl -T, same file, same loopback FTP server,
// same run; plus the peak memory of this process while the library uploads.
#include "ftpfixture.h"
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

std::atomic<int> lastType { 0 };

int onUpload(int type, const char *, int64_t, const char *, int64_t, int64_t, const char *text2,
    const char *text3)
{
    if (type == 5)
        std::fprintf(stderr, "upload failed: %s - %s\n", text2, text3);
    lastType = type;
    return 1;
}

qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

double viaCurl(const FtpFixture &server, const QString &file, const QString &netrc, int round)
{
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("--netrc-file"), netrc, QStringLiteral("-T"), file,
            QStringLiteral("--ftp-create-dirs"),
            QStringLiteral("ftp://127.0.0.1:%1/curl/r%2.bin").arg(server.port()).arg(round) });
    return rc == 0 ? t.nsecsElapsed() / 1e9 : -1;
}

double viaLibrary(const FtpFixture &server, const QString &file, int round)
{
    lastType = 0;
    QElapsedTimer t;
    t.start();
    const QByteArray host = server.hostAndPort().toUtf8();
    const QByteArray remote = QStringLiteral("/ours/r%1.bin").arg(round).toUtf8();
    if (AddUpload2(host.constData(), server.user().toUtf8().constData(),
            server.password().toUtf8().constData(), remote.constData(), file.toUtf8().constData(),
            "bench", round, "bench", 30)
        != 1)
        return -1;
    while (lastType == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return lastType == 4 ? t.nsecsElapsed() / 1e9 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) << 20;
    // Both ends in memory when possible, so the figures are the transfer's, not the disk's.
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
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
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(4 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) ^ (i >> 9));
        for (qint64 done = 0; done < size; done += block.size())
            f.write(block.constData(), qMin<qint64>(block.size(), size - done));
    }
    const QString netrc = work.filePath(QStringLiteral("netrc"));
    {
        QFile f(netrc);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                    .arg(server.user(), server.password())
                    .toUtf8());
    }
    SetUploadCallback(onUpload);

    const qint64 rssBefore = statusKb("VmRSS:");
    constexpr int kRounds = 6;
    std::vector<double> curlTimes, ourTimes;
    // Alternate who goes first, and drop each copy at once, so neither side pays for the other.
    auto dropCopies = [&](int round) {
        QFile::remove(server.home() + QStringLiteral("/curl/r%1.bin").arg(round));
        QFile::remove(server.home() + QStringLiteral("/ours/r%1.bin").arg(round));
        ::sync();
    };
    for (int round = 1; round <= kRounds; ++round) {
        double c = 0, o = 0;
        if (round % 2) {
            c = viaCurl(server, file, netrc, round);
            dropCopies(round);
            o = viaLibrary(server, file, round);
        } else {
            o = viaLibrary(server, file, round);
            dropCopies(round);
            c = viaCurl(server, file, netrc, round);
        }
        dropCopies(round);
        if (c < 0 || o < 0) {
            std::fprintf(stderr, "a transfer failed in round %d\n", round);
            return 1;
        }
        std::printf("round %d: curl -T %.2f s, vantorel %.2f s\n", round, c, o);
        curlTimes.push_back(c);
        ourTimes.push_back(o);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double curlSeconds = median(curlTimes), ourSeconds = median(ourTimes);
    const double mib = double(size) / (1 << 20);
    std::printf("file: %.0f MiB\n", mib);
    std::printf("curl -T:  %.1f MiB/s (median of %d rounds)\n", mib / curlSeconds, kRounds);
    std::printf("vantorel: %.1f MiB/s (median of %d rounds)\n", mib / ourSeconds, kRounds);
    std::printf("ratio vantorel/curl: %.2f (target >= 0.9)\n", curlSeconds / ourSeconds);
    std::printf("process memory: VmRSS before %lld KiB, VmHWM (peak) %lld KiB\n",
        static_cast<long long>(rssBefore), static_cast<long long>(statusKb("VmHWM:")));
    return 0;
}
