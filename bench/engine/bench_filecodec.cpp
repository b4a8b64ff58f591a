// Digest and compression speed on a file shaped like a database backup, measured against the
// openssl and xz command-line tools on the same file in the same run.
//
//   bench_filecodec [--size-mib N] [--slice-mib M] [--whole] [--dir PATH]
//
// --whole also compresses the whole file once with both (side by side) for size and peak memory.

#include "a7zencode.h"
#include "filedigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct ChildRun
{
    pid_t pid = -1;
    QElapsedTimer clock;
};

struct ChildResult
{
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
};

ChildRun startChild(const std::vector<std::string> &command, const QString &stdoutPath = QString())
{
    std::vector<char *> argv;
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out
        = QFile::encodeName(stdoutPath.isEmpty() ? QStringLiteral("/dev/null") : stdoutPath);
    posix_spawn_file_actions_addopen(
        &actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildRun run;
    run.clock.start();
    if (posix_spawnp(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

ChildResult waitChild(ChildRun &run)
{
    ChildResult result;
    if (run.pid < 0)
        return result;
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    if (::wait4(run.pid, &status, 0, &usage) != run.pid)
        return result;
    result.seconds = double(run.clock.nsecsElapsed()) / 1e9;
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

ChildResult runChild(const std::vector<std::string> &command, const QString &stdoutPath = QString())
{
    ChildRun run = startChild(command, stdoutPath);
    return waitChild(run);
}

// 8 KiB pages: a page header, rows of mixed text and binary columns, zeroed free space; some
// rows carry random bytes (hashes, compressed or encrypted columns) and a few pages are random.
bool writeBackupShapedFile(const QString &path, qint64 size)
{
    static const char *const names[] = { "Contoso Ltd", "Northwind", "Fabrikam", "Adventure Works",
        "Tailspin", "Wide World Importers", "Litware", "Proseware" };
    static const char *const states[] = { "paid", "pending", "shipped", "cancelled", "returned" };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::mt19937_64 random(20240317);
    std::vector<char> page(8192);
    for (qint64 number = 0; number * 8192 < size; ++number) {
        std::fill(page.begin(), page.end(), '\0');
        char *p = page.data();
        if (random() % 100 < 3) {
            for (char &c : page)
                c = char(random());
        } else {
            std::memcpy(p, &number, sizeof number);
            p[8] = 1;
            int at = 96;
            const int used = 5000 + int(random() % 3000);
            while (at + 160 < used) {
                char row[160];
                const int n = std::snprintf(row, sizeof row,
                    "%llu|%s|2024-%02d-%02d %02d:%02d:%02d|%s|%u.%02u",
                    (unsigned long long)(number * 40 + at), names[random() % 8],
                    int(random() % 12 + 1), int(random() % 28 + 1), int(random() % 24),
                    int(random() % 60), int(random() % 60), states[random() % 5],
                    unsigned(random() % 100000), unsigned(random() % 100));
                std::memcpy(p + at, row, size_t(n));
                at += n;
                if (random() % 4 == 0) {
                    for (int i = 0; i < 16; ++i)
                        p[at++] = char(random());
                }
                p[at++] = '\0';
            }
        }
        const qint64 left = size - number * 8192;
        if (file.write(page.data(), qMin<qint64>(8192, left)) < 0)
            return false;
    }
    return true;
}

bool copyPrefix(const QString &from, const QString &to, qint64 size)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (size > 0) {
        const QByteArray piece = in.read(qMin<qint64>(size, 1 << 24));
        if (piece.isEmpty() || out.write(piece) != piece.size())
            return false;
        size -= piece.size();
    }
    return true;
}

double mibPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / (1 << 20) / seconds : 0;
}

void benchDigests(const QString &path, qint64 size)
{
    struct Case
    {
        const char *name;
        bool (*digest)(const QString &, QString &);
        const char *opensslFlag;
    };
    const Case cases[]
        = { { "sha256", fileDigestSha256, "-sha256" }, { "md5", fileDigestMd5, "-md5" } };
    for (const Case &c : cases) {
        double ours = 1e30;
        double theirs = 1e30;
        QString digest;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            if (!c.digest(path, digest)) {
                std::printf("%s: digest failed\n", c.name);
                return;
            }
            ours = qMin(ours, double(clock.nsecsElapsed()) / 1e9);
            const ChildResult tool
                = runChild({ "openssl", "dgst", c.opensslFlag, path.toStdString() });
            if (!tool.ok) {
                std::printf("%s: openssl failed\n", c.name);
                return;
            }
            theirs = qMin(theirs, tool.seconds);
        }
        std::printf("digest %-6s fileDigest %8.1f MiB/s   openssl dgst %8.1f MiB/s   ratio %.3f\n",
            c.name, mibPerSecond(size, ours), mibPerSecond(size, theirs), theirs / ours);
    }
}

const char *const kXzLzma1 = "--lzma1=preset=5,dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=32,"
                             "mf=bt4,depth=32";

void printEncodePair(const char *what, qint64 size, const ChildResult &ours, qint64 oursBytes,
    const ChildResult &xz, qint64 xzBytes)
{
    std::printf("%s (%lld MiB)\n", what, (long long)(size >> 20));
    std::printf("  a7zEncode %7.2f MiB/s  %12lld bytes  ratio %.4f  peak %6.1f MiB\n",
        mibPerSecond(size, ours.seconds), (long long)oursBytes, double(oursBytes) / double(size),
        ours.peakKiB / 1024.0);
    std::printf("  xz        %7.2f MiB/s  %12lld bytes  ratio %.4f  peak %6.1f MiB\n",
        mibPerSecond(size, xz.seconds), (long long)xzBytes, double(xzBytes) / double(size),
        xz.peakKiB / 1024.0);
    std::printf("  speed a7z/xz %.3f   size a7z/xz %.4f\n", xz.seconds / ours.seconds,
        double(oursBytes) / double(xzBytes));
}

bool benchEncode(const char *what, const QString &self, const QString &input, const QString &dir,
    bool sideBySide)
{
    const qint64 size = QFileInfo(input).size();
    const QString ourOutput = dir + QStringLiteral("/a7z.out");
    const QString xzOutput = dir + QStringLiteral("/xz.out");
    const std::vector<std::string> ours
        = { self.toStdString(), "--encode", input.toStdString(), ourOutput.toStdString() };
    const std::vector<std::string> xz
        = { "xz", "--format=lzma", kXzLzma1, "-c", input.toStdString() };
    ChildResult ourResult;
    ChildResult xzResult;
    if (sideBySide) {
        ChildRun ourRun = startChild(ours);
        ChildRun xzRun = startChild(xz, xzOutput);
        ourResult = waitChild(ourRun);
        xzResult = waitChild(xzRun);
    } else {
        ourResult = runChild(ours);
        xzResult = runChild(xz, xzOutput);
    }
    if (!ourResult.ok || !xzResult.ok) {
        std::printf("%s: encoding failed (a7zEncode %d, xz %d)\n", what, ourResult.ok, xzResult.ok);
        return false;
    }
    printEncodePair(
        what, size, ourResult, QFileInfo(ourOutput).size(), xzResult, QFileInfo(xzOutput).size());

    // The comparison only counts if our output decodes to the input.
    QString before;
    QString after;
    const QString decoded = dir + QStringLiteral("/decoded.out");
    const bool same
        = runChild({ "xz", "--format=lzma", "-dc", ourOutput.toStdString() }, decoded).ok
        && fileDigestSha256(input, before) && fileDigestSha256(decoded, after) && before == after;
    std::printf("  a7zEncode output decodes with xz to the input: %s\n", same ? "yes" : "NO");
    QFile::remove(decoded);
    return same;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--encode") == 0)
        return a7zEncode(argv[2], argv[3]) == A7zOk ? 0 : 1;

    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show up while a long run goes on
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    qint64 sliceMiB = 64;
    bool whole = false;
    QString dirPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--slice-mib") && i + 1 < args.size())
            sliceMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--whole"))
            whole = true;
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dirPath = args[++i];
        else {
            std::fprintf(stderr,
                "usage: %s [--size-mib N] [--slice-mib M] [--whole] [--dir PATH]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir temporary(dirPath.isEmpty()
            ? QDir::tempPath() + QStringLiteral("/bench_filecodec-XXXXXX")
            : dirPath + QStringLiteral("/bench_filecodec-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    const QString dir = temporary.path();
    const QString input = dir + QStringLiteral("/backup.bak");
    const qint64 size = sizeMiB << 20;
    std::printf(
        "generating %lld MiB backup-shaped file in %s\n", (long long)sizeMiB, qPrintable(dir));
    if (!writeBackupShapedFile(input, size))
        return 1;

    benchDigests(input, size);

    const QString slice = dir + QStringLiteral("/slice.bak");
    if (!copyPrefix(input, slice, qMin(size, sliceMiB << 20)))
        return 1;
    bool ok = benchEncode("compression, first slice, one after the other",
        app.applicationFilePath(), slice, dir, false);
    QFile::remove(slice);
    if (whole)
        ok = benchEncode("compression, whole file, side by side", app.applicationFilePath(), input,
                 dir, true)
            && ok;
    return ok ? 0 : 1;
}
