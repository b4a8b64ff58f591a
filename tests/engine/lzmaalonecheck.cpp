/*
 * Helpers for the encoder tests: a strict LZMA-alone decoder built on liblzma's raw decoder, a
 * runner for outside decoder programs with their argument lists, a generator of page-shaped test
 * data, and whole-file read and write. The strict decoder reads the 13-byte header itself and sets
 * up the decoder from its first 5 bytes and the size in the next 8. It then streams the rest
 * through in 1 MiB reads and hands every decoded piece to a sink, which the QByteArray overload
 * uses to collect them. Every failure returns false and leaves a reason in why.
 */
#include "lzmaalonecheck.h"

#include <QFile>
#include <QProcess>

#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

bool decodeStrictly(
    const QString &path, const std::function<void(const char *, size_t)> &sink, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    // The header is 5 property bytes followed by the uncompressed size as 8 bytes, so a file
    // shorter than 13 bytes is refused before any decoding.
    const QByteArray header = file.read(13);
    if (header.size() != 13) {
        why = QStringLiteral("header shorter than 13 bytes");
        return false;
    }
    // Assembles the size low byte first: byte 5 gives bits 0-7 and byte 12 gives bits 56-63. For
    // example, bytes 00 10 00 00 00 00 00 00 give 0x10 << 8 = 4096.
    quint64 size = 0;
    for (int i = 0; i < 8; ++i)
        size |= quint64(quint8(header[5 + i])) << (8 * i);

    // LZMA1EXT rather than plain LZMA1, since its options carry the ext_flags and exact size set
    // below.
    lzma_filter filter = { LZMA_FILTER_LZMA1EXT, nullptr };
    // With a null allocator, liblzma allocates the decoded options itself and leaves them in
    // filter.options for the caller to free.
    if (lzma_properties_decode(
            &filter, nullptr, reinterpret_cast<const uint8_t *>(header.data()), 5)
        != LZMA_OK) {
        why = QStringLiteral("property bytes refused");
        return false;
    }
    auto *options = static_cast<lzma_options_lzma *>(filter.options);
    options->ext_flags = 0; // an end marker is then a data error
    // The decoder is told the exact size, so a stream without a marker can still end at
    // LZMA_STREAM_END.
    lzma_set_ext_size(*options, size);
    lzma_filter filters[2] = { filter, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    // Frees the options on every return from here on, with std::free to match the default
    // allocator passed above.
    const std::unique_ptr<lzma_options_lzma, decltype(&std::free)> optionsOwner(
        options, &std::free);
    if (ret != LZMA_OK) {
        why = QStringLiteral("decoder not created: %1").arg(int(ret));
        return false;
    }

    // A 1 MiB output buffer, refilled on each pass. The input is read in 1 MiB pieces as well.
    std::vector<uint8_t> out(1 << 20);
    QByteArray in;
    quint64 decoded = 0;
    lzma_action action = LZMA_RUN;
    do {
        // New input is read only when the last piece is used up. An empty read means end of file:
        // action becomes LZMA_FINISH and no read follows.
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            in = file.read(1 << 20);
            if (in.isEmpty())
                action = LZMA_FINISH;
            stream.next_in = reinterpret_cast<const uint8_t *>(in.constData());
            stream.avail_in = size_t(in.size());
        }
        stream.next_out = out.data();
        stream.avail_out = out.size();
        // Each pass hands over whatever output fits. The loop goes on while lzma_code reports
        // LZMA_OK and stops on LZMA_STREAM_END or any error.
        ret = lzma_code(&stream, action);
        const size_t got = out.size() - stream.avail_out;
        decoded += got;
        if (got > 0)
            sink(reinterpret_cast<const char *>(out.data()), got);
    } while (ret == LZMA_OK);
    // Input the decoder left unconsumed, whether in the current piece or still in the file, counts
    // as trailing bytes.
    const bool trailing = stream.avail_in > 0 || !file.atEnd();
    lzma_end(&stream);

    if (ret != LZMA_STREAM_END) {
        why = QStringLiteral("decoding stopped with %1 after %2 bytes").arg(int(ret)).arg(decoded);
        return false;
    }
    if (trailing) {
        why = QStringLiteral("bytes after the end of the stream");
        return false;
    }
    // A stream that ended cleanly must still have produced exactly the size in the header.
    if (decoded != size) {
        why = QStringLiteral("decoded %1 bytes, header says %2").arg(decoded).arg(size);
        return false;
    }
    return true;
}

// Collects the pieces into plain, which is emptied first. On failure it keeps whatever was decoded
// before the error.
bool decodeStrictly(const QString &path, QByteArray &plain, QString &why)
{
    plain.clear();
    return decodeStrictly(
        path, [&plain](const char *data, size_t size) { plain.append(data, int(size)); }, why);
}

// Waits without a timeout. A crash, a program that never starts, or any non-zero exit fails and
// puts the program's standard error into why.
bool runDecoder(
    const QString &program, const QStringList &arguments, const QString &outputPath, QString &why)
{
    QProcess process;
    process.setStandardOutputFile(outputPath);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        why = QStringLiteral("%1 failed (%2): %3")
                  .arg(program)
                  .arg(process.exitCode())
                  .arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

// Both argument lists make the program write decoded bytes to standard output, which runDecoder
// sends to a file.
QStringList xzDecodeArguments(const QString &path)
{
    return { QStringLiteral("--format=lzma"), QStringLiteral("-dc"), path };
}

QStringList sevenZipDecodeArguments(const QString &path)
{
    return { QStringLiteral("x"), QStringLiteral("-tlzma"), QStringLiteral("-so"), path };
}

// Each 8 KiB page starts with its number as 4 bytes in host order and a byte set to 1. From offset
// 96 come rows of a random 4-byte id and three words, each word followed by a zero byte, up to a
// random fill mark between 4096 and 7679. After that mark, 48 writes put random bytes in the free
// space. A row takes at most 4 + 3 × 11 = 37 bytes, so the 64-byte margin keeps every row below
// the mark. The last page is cut to size.
QByteArray pageShapedData(qint64 size, quint32 seed)
{
    static const char *const words[] = { "Contoso", "invoice", "2024-03-17", "paid", "warehouse",
        "Nordic", "pending", "customer" };
    std::mt19937 random(seed);
    QByteArray data;
    data.reserve(int(size));
    const int pageSize = 8192;
    for (quint32 page = 0; data.size() < size; ++page) {
        std::vector<char> block(pageSize, '\0');
        char *p = block.data();
        std::memcpy(p, &page, sizeof page);
        p[4] = 1;
        int at = 96;
        const int used = 4096 + int(random() % 3584);
        while (at + 64 < used) {
            const quint32 id = random();
            std::memcpy(p + at, &id, sizeof id);
            at += 4;
            for (int w = 0; w < 3; ++w) {
                const char *word = words[random() % 8];
                const int n = int(std::strlen(word));
                std::memcpy(p + at, word, size_t(n));
                at += n + 1;
            }
        }
        for (int i = 0; i < 48; ++i)
            block[size_t(used) + random() % size_t(pageSize - used)] = char(random());
        data.append(block.data(), pageSize);
    }
    data.truncate(int(size));
    return data;
}

// True only if every byte was written. Opening with WriteOnly empties an existing file first.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// An empty array stands for both an unreadable file and an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
