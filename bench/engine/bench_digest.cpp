// Whole-file digests through the engine's entry against their anchors on the same file, both
// as processes of their own timed from start to exit, in alternating pairs: a 1-byte file for
// each side's fixed cost, then SHA-256 (against openssl dgst) and MD5 (against md5sum and
// openssl dgst) of a backup-shaped file, warm in the cache. --blocks times the same with each
// read block given (KiB), the engine's own among them, to choose it by measurement.
//
//   bench_digest [--size-mib N] [--pairs N] [--dir PATH] [--blocks K,K,...]
//   (defaults 64 MiB, 11 pairs, the engine's block only)

#include "backupshapedfile.h"
#include "benchsummary.h"
#include "childprocess.h"
#include "filedigestcore.h"
#include "pairedtimes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One digest algorithm: the name passed to the child program, and openssl dgst's flag for it.
struct Case
{
    const char *name;
    const char *opensslFlag;
};

// A reference command to time against, with its label for the summary.
struct Anchor
{
    const char *name;
    std::vector<std::string> command; // the file's path follows
};

// sha256 gets only openssl dgst. md5 gets md5sum inserted in front, so back() is always openssl
// dgst.
std::vector<Anchor> anchorsOf(const Case &c)
{
    std::vector<Anchor> anchors = { { "openssl dgst", { "openssl", "dgst", c.opensslFlag } } };
    if (std::string(c.name) == "md5")
        anchors.insert(anchors.begin(), Anchor { "md5sum", { "md5sum" } });
    return anchors;
}

// Runs the engine's child and openssl dgst -r once each, with stdout going to two files. The
// child's trimmed output must be non-empty and equal the first word of openssl's line; an empty or
// failed run gives false.
bool sameDigest(const std::string &child, const Case &c, const QString &path, const QString &dir)
{
    const QString ours = dir + QStringLiteral("/ours.txt");
    const QString theirs = dir + QStringLiteral("/theirs.txt");
    if (ChildProcess::timed({ child, c.name, path.toStdString() }, ours) < 0
        || ChildProcess::timed({ "openssl", "dgst", c.opensslFlag, "-r", path.toStdString() }, theirs) < 0)
        return false;
    QFile a(ours);
    QFile b(theirs);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    const QByteArray digest = a.readAll().trimmed();
    return !digest.isEmpty() && b.readAll().startsWith(digest + ' ');
}

// ours is taken by value; the anchor gets the file's path appended here. units and the MiB label
// go to the summary as they are, and the 1-byte run passes 0.
bool pairsOf(std::vector<std::string> ours, const Anchor &anchorOf, const QString &path,
    const QString &work, int pairs, BenchSummary &summary, double units)
{
    std::vector<std::string> anchor = anchorOf.command;
    anchor.push_back(path.toStdString());
    // One warm-up of each, so that neither pays for bringing the file into the cache.
    ChildProcess::timed(ours);
    ChildProcess::timed(anchor);
    // If run fails, this case is left out of the summary and the caller's ok becomes false.
    PairedTimes times(work);
    if (!times.run(
            pairs, [&] { return ChildProcess::timed(ours); },
            [&] { return ChildProcess::timed(anchor); }))
        return false;
    summary.add(times, units, QStringLiteral("MiB"));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Line-buffered so each result appears as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 64;
    int pairs = 11;
    QString dirPath = QDir::tempPath();
    QList<int> blocksKiB;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // Numeric values below 1 are raised to 1. An unknown flag, or one missing its value,
        // prints usage and exits with 2.
        if (args[i] == QLatin1String("--size-mib") && i + 1 < args.size())
            sizeMiB = qMax<qint64>(1, args[++i].toLongLong());
        else if (args[i] == QLatin1String("--pairs") && i + 1 < args.size())
            pairs = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dirPath = args[++i];
        else if (args[i] == QLatin1String("--blocks") && i + 1 < args.size()) {
            // Non-numeric or non-positive entries are dropped: "64,x,0,256" gives 64 and 256.
            for (const QString &k : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (k.toInt() > 0)
                    blocksKiB << k.toInt();
        } else {
            std::fprintf(stderr,
                "usage: %s [--size-mib N] [--pairs N] [--dir PATH] [--blocks K,K,...]\n", argv[0]);
            return 2;
        }
    }
    QTemporaryDir temporary(dirPath + QStringLiteral("/bench_digest-XXXXXX"));
    if (!temporary.isValid())
        return 1;
    const QString dir = temporary.path();
    const QString input = dir + QStringLiteral("/backup.bak");
    const QString tiny = dir + QStringLiteral("/one-byte.bin");
    BackupShapedFile shaped;
    QFile one(tiny);
    // sizeMiB << 20 turns MiB into bytes: 64 gives 67108864.
    if (!shaped.write(input, sizeMiB << 20) || !one.open(QIODevice::WriteOnly)
        || one.write("x", 1) != 1)
        return 1;
    one.close();
    std::printf("%lld MiB backup-shaped file (8 KiB pages, %.1f %% random bytes) in %s; load "
                "average %s\n",
        (long long)sizeMiB, 100 * shaped.randomShare(), qPrintable(dir),
        qPrintable(BenchSummary::loadAverage()));

    // The child that runs the engine's digest is expected next to this program.
    const std::string child = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral("bench_digestchild"))
                                  .toStdString();
    const Case cases[] = { { "sha256", "-sha256" }, { "md5", "-md5" } };
    BenchSummary summary;
    bool ok = true;
    for (const Case &c : cases) {
        // Both algorithms are checked even if the first fails. A failure then skips all timing
        // below, since each later step is guarded by ok &&.
        const bool same = sameDigest(child, c, input, dir);
        std::printf("%s: the engine's digest equals openssl's: %s\n", c.name, same ? "yes" : "NO");
        ok = same && ok;
    }
    const Anchor opensslSha256 = anchorsOf(cases[0]).back();
    ok = ok
        && pairsOf({ child, cases[0].name, tiny.toStdString() }, opensslSha256, tiny,
            QStringLiteral("sha256 of 1 byte, fileDigest vs openssl dgst"), pairs, summary, 0);
    // The engine's block size in KiB. It is the default when --blocks is absent, and it is the
    // size marked in labels; a 262144-byte block would give 256.
    const int ownKiB = int(kDigestReadBlockSize >> 10);
    if (blocksKiB.isEmpty())
        blocksKiB << ownKiB;
    for (const int kib : blocksKiB) {
        for (const Case &c : cases) {
            for (const Anchor &anchor : anchorsOf(c)) {
                // Once any case fails, the && skips every later one. The child gets the block size
                // as its fourth argument, and the file's MiB are the summary's unit count.
                ok = ok
                    && pairsOf({ child, c.name, input.toStdString(), std::to_string(kib) }, anchor,
                        input,
                        QStringLiteral("%1 of %2 MiB in %3 KiB reads%4, fileDigest vs %5")
                            .arg(QLatin1String(c.name))
                            .arg(sizeMiB)
                            .arg(kib)
                            .arg(kib == ownKiB ? QStringLiteral(" (the engine's)") : QString())
                            .arg(QLatin1String(anchor.name)),
                        pairs, summary, double(sizeMiB));
            }
        }
    }
    summary.print();
    return ok ? 0 : 1;
}
