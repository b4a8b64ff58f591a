// Digest and compression speed on a file shaped like a database backup, measured against the
// openssl and xz command-line tools on the same file in the same run. Both sides run as
// processes (this program digests or encodes in a child of its own), timed the same way, in
// alternating pairs.
//
//   bench_filecodec [--size-mib N] [--slice-mib M] [--pairs N] [--whole] [--no-digests]
//                   [--dir PATH]
//
// Defaults: a 256 MiB file for the digests, its first 64 MiB for LZMA, 9 pairs. --whole also
// compresses the whole file once with both (side by side) for size and peak memory. LZMA is
// also timed against 7z's two-thread LZMA at the same settings, and the match finder's tree
// walk alone on the first 16 MiB against the LZMA SDK's, in this process, in CPU seconds.

#include "a7zencode.h"
#include "backupshapedfile.h"
#include "benchsummary.h"
#include "childprocess.h"
#include "filedigest.h"
#include "pairedtimes.h"
#include "treewalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ChildResult = ChildProcess::Result;

// Starts one child, with stdout going to stdoutPath when given, and blocks until it exits. The
// result carries ok, seconds and peakKiB.
ChildResult runChild(const std::vector<std::string> &command, const QString &stdoutPath = QString())
{
    ChildProcess child;
    child.start(command, stdoutPath);
    return child.wait();
}

// Copies the first size bytes in pieces of at most 16 MiB. A source shorter than size makes read
// return empty and the copy fail.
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

// 64 MiB in 0.5 s gives 128. A non-positive time gives 0 instead of a division.
double mibPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / (1 << 20) / seconds : 0;
}

// Seconds of one child run, negative when it failed.
double timedChild(const std::vector<std::string> &command, const QString &stdoutPath = QString())
{
    const ChildResult result = runChild(command, stdoutPath);
    return result.ok ? result.seconds : -1;
}

// Times this program's own --digest mode against openssl dgst. A 1-byte file first gives each
// side's fixed cost, then each algorithm runs over the whole file. Each whole-file figure is also
// reported with the 1-byte medians taken off.
bool benchDigests(
    const QString &self, const QString &path, qint64 size, int pairs, BenchSummary &summary)
{
    struct Case
    {
        const char *name;
        const char *opensslFlag;
    };
    const Case cases[] = { { "sha256", "-sha256" }, { "md5", "-md5" } };
    // Each side's fixed cost (process start, digest set-up, for ours its read buffer), as
    // information beside the whole-file figures.
    const QString tiny = QFileInfo(path).dir().filePath(QStringLiteral("one-byte.bin"));
    {
        // Scoped so the file is closed before any child reads it.
        QFile one(tiny);
        if (!one.open(QIODevice::WriteOnly) || one.write("x", 1) != 1)
            return false;
    }
    PairedTimes fixed(QStringLiteral("digest sha256 of 1 byte, fileDigest vs openssl dgst"));
    if (!fixed.run(
            pairs,
            [&] { return timedChild({ self.toStdString(), "--digest", "sha256", tiny.toStdString() }); },
            [&] { return timedChild({ "openssl", "dgst", "-sha256", tiny.toStdString() }); }))
        return false;
    summary.add(fixed);
    for (const Case &c : cases) {
        // size >> 20 gives the label's MiB: 268435456 bytes gives 256.
        PairedTimes times(QStringLiteral("digest %1 of %2 MiB, fileDigest vs openssl dgst")
                              .arg(QLatin1String(c.name))
                              .arg(size >> 20));
        // A warm-up of each side, so that neither pays for loading the file into the cache.
        timedChild({ self.toStdString(), "--digest", c.name, path.toStdString() });
        timedChild({ "openssl", "dgst", c.opensslFlag, path.toStdString() });
        if (!times.run(
                pairs,
                [&] {
                    return timedChild(
                        { self.toStdString(), "--digest", c.name, path.toStdString() });
                },
                [&] {
                    return timedChild({ "openssl", "dgst", c.opensslFlag, path.toStdString() });
                }))
            return false;
        std::printf("digest %-6s fileDigest %8.1f MiB/s   openssl dgst %8.1f MiB/s   "
                    "time ratio %.3f (medians of %d pairs)\n",
            c.name, mibPerSecond(size, times.oursMedian()),
            mibPerSecond(size, times.anchorMedian()), times.ratio(), times.pairs());
        summary.add(times, double(size) / (1 << 20), QStringLiteral("MiB"));
        // Taking off each side's 1-byte median leaves the time for reading and hashing. For 256
        // MiB with medians of 0.52 s and 0.02 s, 0.50 s remains, or 512 MiB/s. The ratio is 0 when
        // theirs is not positive.
        const double ours = times.oursMedian() - fixed.oursMedian();
        const double theirs = times.anchorMedian() - fixed.anchorMedian();
        summary.add(times.work() + QStringLiteral(", less each side's 1-byte run"),
            QStringLiteral("%1 s %2 MiB/s").arg(ours, 0, 'f', 4).arg(mibPerSecond(size, ours), 0, 'f', 1),
            QStringLiteral("%1 s %2 MiB/s")
                .arg(theirs, 0, 'f', 4)
                .arg(mibPerSecond(size, theirs), 0, 'f', 1),
            theirs > 0 ? ours / theirs : 0);
    }
    return true;
}

// xz's raw LZMA1 settings for the comparison; k7zLzma gives 7z the same dictionary, literal and
// position bits, match finder, nice length and depth in its own syntax.
const char *const kXzLzma1 = "--lzma1=preset=5,dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=32,"
                             "mf=bt4,depth=32";

// The speed ratio is xz's seconds over ours, so above 1 means a7zEncode was faster. The size ratio
// is ours over xz's, so below 1 means smaller output.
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

// Decodes with xz into a scratch file and compares the SHA-256 of input and result. The scratch
// file is removed either way, and a failed decode or digest gives false.
bool decodesToInput(const QString &input, const QString &encoded, const QString &dir)
{
    QString before;
    QString after;
    const QString decoded = dir + QStringLiteral("/decoded.out");
    const bool same
        = runChild({ "xz", "--format=lzma", "-dc", encoded.toStdString() }, decoded).ok
        && fileDigestSha256(input, before) && fileDigestSha256(decoded, after) && before == after;
    QFile::remove(decoded);
    return same;
}

// This program run as a7zEncode of input into output.
std::vector<std::string> encodeCommand(
    const QString &self, const QString &input, const QString &output)
{
    return { self.toStdString(), "--encode", input.toStdString(), output.toStdString() };
}

// Alternating pairs of a7zEncode and xz at the same settings, one process each.
bool benchEncodePairs(
    const QString &self, const QString &input, const QString &dir, int pairs, BenchSummary &summary)
{
    const qint64 size = QFileInfo(input).size();
    const QString ourOutput = dir + QStringLiteral("/a7z.out");
    const QString xzOutput = dir + QStringLiteral("/xz.out");
    // The a7zEncode child writes its own output file and needs no stdout. xz writes to stdout,
    // which goes into xzOutput.
    const std::vector<std::string> ours = encodeCommand(self, input, ourOutput);
    const std::vector<std::string> xz
        = { "xz", "--format=lzma", kXzLzma1, "-c", input.toStdString() };
    PairedTimes times(QStringLiteral("LZMA of %1 MiB, a7zEncode vs xz --format=lzma").arg(size >> 20));
    long ourPeakKiB = 0;
    long xzPeakKiB = 0;
    // Keeps the largest peak over all runs of a command and turns a failed run into -1.
    const auto timedWithPeak = [](const std::vector<std::string> &command, const QString &out,
                                   long &peakKiB) {
        const ChildResult result = runChild(command, out);
        peakKiB = qMax(peakKiB, result.peakKiB);
        return result.ok ? result.seconds : -1;
    };
    if (!times.run(
            pairs, [&] { return timedWithPeak(ours, QString(), ourPeakKiB); },
            [&] { return timedWithPeak(xz, xzOutput, xzPeakKiB); }))
        return false;
    // Both sizes come from each side's last run.
    const qint64 ourBytes = QFileInfo(ourOutput).size();
    const qint64 xzBytes = QFileInfo(xzOutput).size();
    std::printf("compression (%lld MiB): a7zEncode %.2f MiB/s %lld bytes, xz %.2f MiB/s %lld "
                "bytes; time ratio %.3f, size a7z/xz %.4f, compressed to %.1f %%\n",
        (long long)(size >> 20), mibPerSecond(size, times.oursMedian()), (long long)ourBytes,
        mibPerSecond(size, times.anchorMedian()), (long long)xzBytes, times.ratio(),
        double(ourBytes) / double(xzBytes), 100.0 * double(ourBytes) / double(size));
    // Beside the median ratio, prints the ratio of each side's fastest run.
    std::printf("  time a7z/xz min %.3f median %.3f; peak resident a7zEncode %.1f MiB, xz %.1f MiB\n",
        times.oursMin() / times.anchorMin(), times.ratio(), ourPeakKiB / 1024.0,
        xzPeakKiB / 1024.0);
    // The comparison only counts if our output decodes to the input.
    const bool same = decodesToInput(input, ourOutput, dir);
    std::printf("  a7zEncode output decodes with xz to the input: %s\n", same ? "yes" : "NO");
    summary.add(times, double(size) / (1 << 20), QStringLiteral("MiB"));
    // A slice that fails to round-trip makes this step fail, though its timings are already in the
    // summary.
    return same;
}

// Both at once on the whole file, for output size and peak memory.
bool benchEncodeSideBySide(const QString &self, const QString &input, const QString &dir)
{
    // Both encoders start before either is waited on, so they run at the same time. If either
    // fails, its ok flag is printed as 0 and no decoding is tried.
    const qint64 size = QFileInfo(input).size();
    const QString ourOutput = dir + QStringLiteral("/a7z.out");
    const QString xzOutput = dir + QStringLiteral("/xz.out");
    ChildProcess ourRun;
    ourRun.start(encodeCommand(self, input, ourOutput));
    ChildProcess xzRun;
    xzRun.start({ "xz", "--format=lzma", kXzLzma1, "-c", input.toStdString() }, xzOutput);
    const ChildResult ourResult = ourRun.wait();
    const ChildResult xzResult = xzRun.wait();
    if (!ourResult.ok || !xzResult.ok) {
        std::printf("whole file: encoding failed (a7zEncode %d, xz %d)\n", ourResult.ok,
            xzResult.ok);
        return false;
    }
    printEncodePair("compression, whole file, side by side", size, ourResult,
        QFileInfo(ourOutput).size(), xzResult, QFileInfo(xzOutput).size());
    const bool same = decodesToInput(input, ourOutput, dir);
    std::printf("  a7zEncode output decodes with xz to the input: %s\n", same ? "yes" : "NO");
    return same;
}

// 7z's spelling of the kXzLzma1 settings for its LZMA coder.
const char *const k7zLzma = "-m0=lzma:d=16m:fb=32:mf=bt4:mc=32:lc=3:lp=0:pb=2";

// Alternating pairs of a7zEncode and 7z's LZMA on its two threads, at the same settings.
bool benchEncodeAgainst7z(
    const QString &self, const QString &input, const QString &dir, int pairs, BenchSummary &summary)
{
    const qint64 size = QFileInfo(input).size();
    const QString ourOutput = dir + QStringLiteral("/a7z.out");
    const QString archive = dir + QStringLiteral("/7z.7z");
    const std::vector<std::string> ours = encodeCommand(self, input, ourOutput);
    // -mmt=on lets 7z use its threads. The -b switches quiet its console output, and stdout also
    // goes to /dev/null.
    const std::vector<std::string> sevenZip = { "7z", "a", "-t7z", k7zLzma, "-mmt=on", "-bd",
        "-bso0", "-bsp0", archive.toStdString(), input.toStdString() };
    PairedTimes times(QStringLiteral("LZMA of %1 MiB, a7zEncode vs 7z -mmt=on").arg(size >> 20));
    if (!times.run(
            pairs, [&] { return timedChild(ours); },
            [&] {
                // 7z a adds to an archive that is there.
                QFile::remove(archive);
                return timedChild(sevenZip, QStringLiteral("/dev/null"));
            }))
        return false;
    // The archive holds 7z's container data besides the LZMA stream, hence the "(archive)" in the
    // line. Our size is from the last run.
    const qint64 ourBytes = QFileInfo(ourOutput).size();
    const qint64 archiveBytes = QFileInfo(archive).size();
    std::printf("compression (%lld MiB): a7zEncode %.2f MiB/s %lld bytes, 7z %.2f MiB/s %lld "
                "bytes (archive); time ratio %.3f (min %.3f), size a7z/7z %.5f\n",
        (long long)(size >> 20), mibPerSecond(size, times.oursMedian()), (long long)ourBytes,
        mibPerSecond(size, times.anchorMedian()), (long long)archiveBytes, times.ratio(),
        times.ratioOfMins(), double(ourBytes) / double(archiveBytes));
    summary.add(times, double(size) / (1 << 20), QStringLiteral("MiB"));
    QFile::remove(archive);
    return true;
}

// CPU time of the calling thread only, so the walk is measured apart from other threads and from
// time spent waiting to be scheduled.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

using TreeWalkFunction = UInt32 *(*)(UInt32, UInt32, UInt32, const Byte *, CLzRef *, UInt32, UInt32,
    UInt32, UInt32 *, UInt32);

// The bt4 tree walk alone over data, as the tree thread runs it (16 MiB cycle, cut value 32,
// 32 bytes at most), from 4-byte hash heads of our own. Returns CPU seconds of the walk and
// a sum over the match lists, so that two walks can be seen to find the same.
double timeTreeWalk(TreeWalkFunction walk, const QByteArray &data, std::vector<CLzRef> &son,
    std::vector<CLzRef> &heads, uint64_t &listSum)
{
    // kCycle is 2^24 positions (16 MiB). kHashBits 23 gives 2^23 head slots, the size
    // benchTreeWalk gives heads.
    constexpr UInt32 kCycle = UInt32(1) << 24;
    constexpr UInt32 kHashBits = 23;
    // Both walks share son and heads, so each run clears them to start from the same state.
    std::fill(son.begin(), son.end(), CLzRef(0));
    std::fill(heads.begin(), heads.end(), CLzRef(0));
    const Byte *bytes = reinterpret_cast<const Byte *>(data.constData());
    const UInt32 size = UInt32(data.size());
    UInt32 list[2 * 274 + 2];
    uint64_t sum = 0;
    double seconds = 0;
    UInt32 cyclic = 0;
    for (UInt32 i = 0; i + 4 <= size; ++i) {
        UInt32 four;
        std::memcpy(&four, bytes + i, 4);
        // Multiplies the next four bytes and keeps the top 23 bits as the head slot.
        const UInt32 hash = (four * 2654435761u) >> (32 - kHashBits);
        // Positions start at kCycle, so an empty head (0) is at least a full cycle behind every
        // position.
        const UInt32 pos = kCycle + i;
        const UInt32 head = heads[hash];
        heads[hash] = pos;
        // Matches are capped at 32 bytes and at the bytes left: 10 bytes from the end, the cap is
        // 10.
        const UInt32 lenLimit = std::min<UInt32>(32, size - i);
        // The clock is read only at the first position of each 65536-position block, and after its
        // last or the file's final position. Each span therefore includes the hashing and list
        // summing inside the block, but avoids a clock call per walk.
        const double start = (i & 0xFFFF) == 0 ? threadCpuSeconds() : 0;
        const UInt32 *end
            = walk(lenLimit, head, pos, bytes + i, son.data(), cyclic, kCycle, 32, list, 3);
        // Subtracting start here and adding the end reading later adds one block's span.
        if ((i & 0xFFFF) == 0)
            seconds -= start;
        // A running polynomial over every returned entry. Equal sums for the two walks are taken
        // as the same match lists in the same order.
        for (const UInt32 *p = list; p != end; ++p)
            sum = sum * 31 + *p;
        if ((i & 0xFFFF) == 0xFFFF || i + 5 > size)
            seconds += threadCpuSeconds();
        // cyclic, the slot index into son, wraps to 0 after kCycle - 1.
        cyclic = cyclic + 1 == kCycle ? 0 : cyclic + 1;
    }
    listSum = sum;
    return seconds;
}

// Walks at most the first 16 MiB. son holds two entries per cycle slot (2 · 2^24) and heads one
// per hash slot (2^23). Both sides reuse these arrays, and the sums compared are those of each
// side's last run.
bool benchTreeWalk(const QString &input, int pairs, BenchSummary &summary)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.read(qint64(16) << 20);
    std::vector<CLzRef> son(size_t(2) << 24);
    std::vector<CLzRef> heads(size_t(1) << 23);
    uint64_t oursSum = 0;
    uint64_t sdkSum = 0;
    PairedTimes times(QStringLiteral("bt4 tree walk of %1 MiB, CPU s, treeWalk vs the SDK's "
                                     "GetMatchesSpec1")
                          .arg(data.size() >> 20));
    if (!times.run(
            pairs, [&] { return timeTreeWalk(treeWalk, data, son, heads, oursSum); },
            [&] { return timeTreeWalk(GetMatchesSpec1, data, son, heads, sdkSum); }))
        return false;
    std::printf("tree walk (%d MiB): treeWalk %.3f s, GetMatchesSpec1 %.3f s of CPU; ratio %.3f "
                "(min %.3f); same match lists: %s\n",
        int(data.size() >> 20), times.oursMedian(), times.anchorMedian(), times.ratio(),
        times.ratioOfMins(), oursSum == sdkSum ? "yes" : "NO");
    summary.add(times);
    return oursSum == sdkSum;
}

} // namespace

int main(int argc, char **argv)
{
    // Child modes come first and need no QCoreApplication. The benchmarks run this same program
    // with --encode or --digest as their own side.
    if (argc == 4 && std::strcmp(argv[1], "--encode") == 0)
        return a7zEncode(argv[2], argv[3]) == A7zOk ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--digest") == 0) {
        QString digest;
        const bool ok = std::strcmp(argv[2], "md5") == 0
            ? fileDigestMd5(QString::fromLocal8Bit(argv[3]), digest)
            : fileDigestSha256(QString::fromLocal8Bit(argv[3]), digest);
        // The digest goes to stdout, which is what the parent collects. It is printed even when ok
        // is false and the exit code is 1.
        std::printf("%s\n", qPrintable(digest));
        return ok ? 0 : 1;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show up while a long run goes on
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 256;
    qint64 sliceMiB = 64;
    int pairs = 9;
    bool whole = false;
    bool digests = true;
    QString dirPath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--slice-mib") && i + 1 < args.size())
            sliceMiB = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--pairs") && i + 1 < args.size())
            pairs = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--whole"))
            whole = true;
        else if (args[i] == QLatin1String("--no-digests"))
            digests = false;
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dirPath = args[++i];
        else {
            std::fprintf(stderr,
                "usage: %s [--size-mib N] [--slice-mib M] [--pairs N] [--whole] [--no-digests] "
                "[--dir PATH]\n",
                argv[0]);
            return 2;
        }
    }
    // Without --dir the system temporary directory is used. The directory and everything in it go
    // away when temporary is destroyed.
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
    BackupShapedFile shaped;
    if (!shaped.write(input, size))
        return 1;
    std::printf("8 KiB pages, %.1f %% random bytes; load average %s\n", 100 * shaped.randomShare(),
        qPrintable(BenchSummary::loadAverage()));

    BenchSummary summary;
    const QString self = app.applicationFilePath();
    // --no-digests skips the digest part. Every later step runs regardless of earlier failures,
    // because each call comes before && ok.
    bool ok = !digests || benchDigests(self, input, size, pairs, summary);

    const QString slice = dir + QStringLiteral("/slice.bak");
    // The encoders and the tree walk use the first min(size, slice) bytes: with the defaults, 64
    // of 256 MiB.
    if (!copyPrefix(input, slice, qMin(size, sliceMiB << 20)))
        return 1;
    ok = benchEncodePairs(self, slice, dir, pairs, summary) && ok;
    ok = benchEncodeAgainst7z(self, slice, dir, pairs, summary) && ok;
    ok = benchTreeWalk(slice, pairs, summary) && ok;
    QFile::remove(slice);
    // The optional whole-file run comes last, after the slice is removed.
    if (whole)
        ok = benchEncodeSideBySide(self, input, dir) && ok;
    summary.print();
    return ok ? 0 : 1;
}
