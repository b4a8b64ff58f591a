#include "matchfinderthreads.h"

#include <lzma/LzmaEnc.h>

#include <QtTest>

#include <lzma.h>

#include <cstring>
#include <random>

// The SDK's encoder on the two-thread match finder: its streams equal those of the
// single-thread finder byte for byte and decode to the input, across window moves, tree
// wraps, renumbered positions and longest match lengths, on a reused encoder, and after
// failed reads and writes.
class TestLzmaMatchFinder : public QObject
{
    Q_OBJECT

private slots:
    void streamEqualsSingleThread_data();
    void streamEqualsSingleThread();
    void renumberedPositionsChangeNothing();
    void reusedEncoderGivesTheSameStream();
    void failedStreams_data();
    void failedStreams();
};

namespace {

void *allocate(void *, size_t size)
{
    return size == 0 ? nullptr : std::malloc(size);
}

void release(void *, void *address)
{
    std::free(address);
}

ISzAlloc testAlloc = { allocate, release };

// Reads the data in pieces of a fixed size; fails the read that would pass failAt.
struct MemoryInput
{
    ISeqInStream vtable;
    const QByteArray *data;
    size_t piece;
    qint64 failAt;
    qint64 at;
};

SRes readMemory(void *object, void *buffer, size_t *size)
{
    MemoryInput *in = static_cast<MemoryInput *>(object);
    const size_t n = std::min({ *size, in->piece, size_t(in->data->size() - in->at) });
    if (in->failAt >= 0 && in->at + qint64(n) > in->failAt)
        return SZ_ERROR_READ;
    std::memcpy(buffer, in->data->constData() + in->at, n);
    in->at += qint64(n);
    *size = n;
    return SZ_OK;
}

// Takes writes until failAt bytes are reached.
struct MemoryOutput
{
    ISeqOutStream vtable;
    QByteArray data;
    qint64 failAt;
};

size_t writeMemory(void *object, const void *buffer, size_t size)
{
    MemoryOutput *out = static_cast<MemoryOutput *>(object);
    if (out->failAt >= 0 && out->data.size() + qint64(size) > out->failAt)
        return 0;
    out->data.append(static_cast<const char *>(buffer), int(size));
    return size;
}

struct Encoded
{
    SRes result = SZ_OK;
    QByteArray bytes;
};

Encoded encodeWith(CLzmaEncHandle encoder, const QByteArray &input, int threads,
    UInt32 dictSize = 0, qint64 failReadAt = -1, qint64 failWriteAt = -1, int fastBytes = 0)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.numThreads = threads;
    props.dictSize = dictSize;
    if (fastBytes != 0)
        props.fb = fastBytes;
    Encoded encoded;
    encoded.result = LzmaEnc_SetProps(encoder, &props);
    if (encoded.result != SZ_OK)
        return encoded;
    // Pieces of an odd size, so that reads never line up with the finder's blocks.
    MemoryInput in = { { readMemory }, &input, 300007, failReadAt, 0 };
    MemoryOutput out = { { writeMemory }, QByteArray(), failWriteAt };
    encoded.result = LzmaEnc_Encode(encoder, &out.vtable, &in.vtable, nullptr, &testAlloc, &testAlloc);
    encoded.bytes = out.data;
    return encoded;
}

Encoded encode(const QByteArray &input, int threads, UInt32 dictSize = 0, int fastBytes = 0)
{
    CLzmaEncHandle encoder = LzmaEnc_Create(&testAlloc);
    const Encoded encoded = encodeWith(encoder, input, threads, dictSize, -1, -1, fastBytes);
    LzmaEnc_Destroy(encoder, &testAlloc, &testAlloc);
    return encoded;
}

// liblzma's raw LZMA1 decoder, told the size, as a reader of the stand-alone file would be.
bool decodesTo(const QByteArray &stream, const QByteArray &plain, UInt32 dictSize)
{
    lzma_options_lzma options;
    std::memset(&options, 0, sizeof options);
    lzma_lzma_preset(&options, 5);
    options.dict_size = std::max<UInt32>(dictSize, 4096);
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    lzma_set_ext_size(options, uint64_t(plain.size()));
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA1EXT, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&decoder, filters) != LZMA_OK)
        return false;
    QByteArray decoded(plain.size() + 1, '\0');
    decoder.next_in = reinterpret_cast<const uint8_t *>(stream.constData());
    decoder.avail_in = size_t(stream.size());
    decoder.next_out = reinterpret_cast<uint8_t *>(decoded.data());
    decoder.avail_out = size_t(decoded.size());
    const lzma_ret ret = lzma_code(&decoder, LZMA_FINISH);
    const size_t produced = size_t(decoded.size()) - decoder.avail_out;
    lzma_end(&decoder);
    return ret == LZMA_STREAM_END && produced == size_t(plain.size())
        && std::memcmp(decoded.constData(), plain.constData(), produced) == 0;
}

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray data(size, '\0');
    for (char &c : data)
        c = char(random());
    return data;
}

// 8 KiB pages of rows with repeated words and numbers, some random bytes, zeroed free space.
QByteArray pages(int size, unsigned seed)
{
    static const char *const words[] = { "Contoso", "invoice", "2024-03-17", "paid",
        "warehouse", "Nordic", "pending", "customer" };
    std::mt19937 random(seed);
    QByteArray data(size, '\0');
    for (int page = 0; page < size; page += 8192) {
        char *p = data.data() + page;
        const int end = std::min(size - page, 8192);
        int at = 16;
        const int used = std::min(end, 3000 + int(random() % 4000));
        while (at + 40 < used) {
            const quint32 id = random();
            std::memcpy(p + at, &id, sizeof id);
            at += 4;
            const char *word = words[random() % 8];
            const int n = int(std::strlen(word));
            std::memcpy(p + at, word, size_t(n));
            at += n + 1;
            if (random() % 4 == 0)
                for (int i = 0; i < 8; ++i)
                    p[at++] = char(random());
        }
    }
    return data;
}

} // namespace

void TestLzmaMatchFinder::streamEqualsSingleThread_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<UInt32>("dictSize");
    QTest::addColumn<int>("fastBytes");
    const UInt32 defaultDict = 0;
    QTest::newRow("empty") << QByteArray() << defaultDict << 0;
    QTest::newRow("one byte") << QByteArray("x") << defaultDict << 0;
    QTest::newRow("three bytes, too few to hash") << QByteArray("abc") << defaultDict << 0;
    QTest::newRow("five bytes") << QByteArray("abcab") << defaultDict << 0;
    QTest::newRow("a repeated sentence")
        << QByteArray("the quick brown fox jumps over the lazy dog. ").repeated(500) << defaultDict
        << 0;
    QTest::newRow("all zeros, 3 MiB") << QByteArray(3 << 20, '\0') << defaultDict << 0;
    QTest::newRow("random, 2 MiB") << randomBytes(2 << 20, 1) << defaultDict << 0;
    QTest::newRow("pages, 6 MiB") << pages(6 << 20, 2) << defaultDict << 0;
    QTest::newRow("one block and a byte") << pages((1 << 15) + 1, 3) << defaultDict << 0;
    // A small dictionary makes the window move and the tree wrap many times over.
    QTest::newRow("pages, 64 KiB dictionary") << pages(6 << 20, 4) << UInt32(1 << 16) << 0;
    QTest::newRow("zeros, 64 KiB dictionary") << QByteArray(4 << 20, '\0') << UInt32(1 << 16) << 0;
    QTest::newRow("random, 1 MiB dictionary") << randomBytes(5 << 20, 5) << UInt32(1 << 20) << 0;
#ifndef __SANITIZE_THREAD__
    // Under ThreadSanitizer this one row would take most of the run; the small dictionaries
    // above move the window just as often.
    QTest::newRow("pages past a 16 MiB window") << pages(30 << 20, 6) << defaultDict << 0;
#endif
    // The longest match the tree looks for, short of, at and past a multiple of the 8 bytes
    // the walk compares at a time; text and zeros reach it at every step.
    const QByteArray text
        = QByteArray("the quick brown fox jumps over the lazy dog. ").repeated(400)
        + pages(1 << 20, 11) + QByteArray(1 << 16, '\0');
    for (const int fastBytes : { 5, 8, 9, 15, 17, 273 })
        QTest::addRow("text, pages and zeros, %d fast bytes", fastBytes)
            << text << defaultDict << fastBytes;
}

void TestLzmaMatchFinder::streamEqualsSingleThread()
{
    QFETCH(QByteArray, input);
    QFETCH(UInt32, dictSize);
    QFETCH(int, fastBytes);
    const Encoded single = encode(input, 1, dictSize, fastBytes);
    const Encoded threaded = encode(input, 2, dictSize, fastBytes);
    QCOMPARE(single.result, SZ_OK);
    QCOMPARE(threaded.result, SZ_OK);
    QCOMPARE(threaded.bytes.size(), single.bytes.size());
    QVERIFY(threaded.bytes == single.bytes);
    QVERIFY(decodesTo(threaded.bytes, input, dictSize ? dictSize : (1u << 24)));
}

// Positions are 32-bit; past 4 GiB they are renumbered. Doing that every few MiB must not
// change a byte of the stream.
void TestLzmaMatchFinder::renumberedPositionsChangeNothing()
{
    const UInt32 dictSize = 1 << 20;
    const QByteArray input = pages(12 << 20, 7);
    const Encoded single = encode(input, 1, dictSize);
    MatchFinderThreads::setNormalizeLimitForTests(dictSize + (3 << 20));
    const Encoded threaded = encode(input, 2, dictSize);
    MatchFinderThreads::setNormalizeLimitForTests(0xFFFFFFFFu - 2 * (1u << 15));
    QCOMPARE(threaded.result, SZ_OK);
    QVERIFY(threaded.bytes == single.bytes);
}

// An encoder kept for the next file reuses its tables and starts from a clean state.
void TestLzmaMatchFinder::reusedEncoderGivesTheSameStream()
{
    const QByteArray first = pages(3 << 20, 8);
    const QByteArray second = pages(3 << 20, 9) + randomBytes(1 << 20, 10);
    CLzmaEncHandle encoder = LzmaEnc_Create(&testAlloc);
    QCOMPARE(encodeWith(encoder, first, 2).result, SZ_OK);
    const Encoded again = encodeWith(encoder, second, 2);
    LzmaEnc_Destroy(encoder, &testAlloc, &testAlloc);
    QCOMPARE(again.result, SZ_OK);
    QVERIFY(again.bytes == encode(second, 1).bytes);
}

void TestLzmaMatchFinder::failedStreams_data()
{
    QTest::addColumn<qint64>("failReadAt");
    QTest::addColumn<qint64>("failWriteAt");
    QTest::addColumn<SRes>("expected");
    QTest::newRow("the first read fails") << qint64(0) << qint64(-1) << SZ_ERROR_READ;
    QTest::newRow("a read in the middle fails") << qint64(5 << 20) << qint64(-1) << SZ_ERROR_READ;
    QTest::newRow("the first write fails") << qint64(-1) << qint64(0) << SZ_ERROR_WRITE;
    // The rings are full and both threads wait when the encoder gives up.
    QTest::newRow("a write in the middle fails") << qint64(-1) << qint64(1 << 20) << SZ_ERROR_WRITE;
}

void TestLzmaMatchFinder::failedStreams()
{
    QFETCH(qint64, failReadAt);
    QFETCH(qint64, failWriteAt);
    QFETCH(SRes, expected);
    const QByteArray input = pages(12 << 20, 11);
    CLzmaEncHandle encoder = LzmaEnc_Create(&testAlloc);
    QCOMPARE(encodeWith(encoder, input, 2, 0, failReadAt, failWriteAt).result, expected);
    // The same encoder then works as a fresh one.
    const QByteArray next = pages(1 << 20, 12);
    const Encoded after = encodeWith(encoder, next, 2);
    LzmaEnc_Destroy(encoder, &testAlloc, &testAlloc);
    QCOMPARE(after.result, SZ_OK);
    QVERIFY(after.bytes == encode(next, 1).bytes);
}

QTEST_GUILESS_MAIN(TestLzmaMatchFinder)
#include "tst_lzmamatchfinder.moc"
