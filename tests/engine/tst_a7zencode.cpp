/*
 * Checks that a7zEncode turns an input file into a stand-alone LZMA file with five fixed header
 * bytes and the input size, and that the stream decodes strictly and through the xz and 7z
 * programs back to the input. It also checks that pooled encoders give the same bytes as fresh
 * ones. Other cases cover failures on opening, inputs whose size changes while being read, links
 * planted by another user, and the permissions of the output. Files live in a temporary folder.
 * initTestCase points CORVANE_SYSTEM_ROOT at a second temporary folder before any encode runs.
 */
#include "a7zencode.h"
#include "compressionslots.h"
#include "lzmaalonecheck.h"
#include "otheruser.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <lzma.h>

#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

// Stand-alone LZMA output: header bytes, a stream without end marker, and decoding by xz and
// 7-Zip back to the input.
class TestA7zEncode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void strictDecoderRefusesAnEndMarker();
    void outputDecodesToTheInput_data();
    void outputDecodesToTheInput();
    void keptAndFreshEncodersGiveTheSameBytes();
    void chinesePathsForBothFiles();
    void existingOutputIsReplaced();
    void openFailures_data();
    void openFailures();
    void sizeChangedWhileReadingFails_data();
    void sizeChangedWhileReadingFails();
    void linksPlantedInTheFolderAreNotFollowed();
    void outputIsReadableByItsOwnerOnly();

private:
    // Every case and row shares m_dir, so names such as xz.out and db.bak are reused and
    // overwritten from one case to the next.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QByteArray expectedHeader(quint64 size);

    // Only its path is used, set as CORVANE_SYSTEM_ROOT; the test itself puts nothing in it.
    QTemporaryDir m_root;
    QTemporaryDir m_dir;
};

// Seeded and therefore repeatable, and random enough to give the encoder little to match.
static QByteArray randomData(int size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray data(size, '\0');
    for (char &c : data)
        c = char(random());
    return data;
}

// Five fixed property bytes, then size as 8 bytes low byte first. For size 24, the last eight are
// 18 00 00 00 00 00 00 00.
QByteArray TestA7zEncode::expectedHeader(quint64 size)
{
    QByteArray header = QByteArray::fromHex("5d00000001");
    for (int i = 0; i < 8; ++i)
        header.append(char(size >> (8 * i)));
    return header;
}

void TestA7zEncode::initTestCase()
{
    QVERIFY(m_root.isValid() && m_dir.isValid());
    // Set before any case encodes, so every a7zEncode call in this process sees the temporary
    // root.
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(m_root.path()));
}

// Without this the strict decoder would prove nothing: xz and 7-Zip accept a marker too.
void TestA7zEncode::strictDecoderRefusesAnEndMarker()
{
    const QByteArray plain("end marker follows");
    lzma_options_lzma options;
    std::memset(&options, 0, sizeof options);
    // lzma_lzma_preset returns false on success, hence the negation.
    QVERIFY(!lzma_lzma_preset(&options, 5));
    options.dict_size = 1u << 24;
    // Plain LZMA1 through lzma_raw_buffer_encode ends its stream with an end marker, which is
    // exactly what this case needs to produce.
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    QByteArray encoded(1024, '\0');
    size_t used = 0;
    QCOMPARE(lzma_raw_buffer_encode(filters, nullptr,
                 reinterpret_cast<const uint8_t *>(plain.constData()), size_t(plain.size()),
                 reinterpret_cast<uint8_t *>(encoded.data()), &used, size_t(encoded.size())),
        LZMA_OK);
    encoded.truncate(int(used));
    const QString file = path(QStringLiteral("marker.lzma"));
    // The header gives the true size, so only the marker can make the strict decoder refuse this
    // file.
    QVERIFY(writeFile(file, expectedHeader(quint64(plain.size())) + encoded));

    QByteArray decoded;
    QString why;
    QVERIFY(!decodeStrictly(file, decoded, why));
}

void TestA7zEncode::outputDecodesToTheInput_data()
{
    QTest::addColumn<QByteArray>("content");
    // Even an empty input must give a full 13-byte header with size 0 and a stream the decoders
    // accept.
    QTest::newRow("empty input") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("short text") << QByteArray("hello hello hello world\n");
    QTest::newRow("all zeros, 8 MiB") << QByteArray(8 << 20, '\0');
    QTest::newRow("random bytes, 3 MiB") << randomData(3 << 20, 6);
    // Longer than one 16 MiB read, so the stream spans several reads; free pages in the
    // middle keep the encoder quick.
    QTest::newRow("backup pages over two reads") << pageShapedData(1 << 18, 3)
            + QByteArray((1 << 24) + (1 << 19), '\0') + pageShapedData(1 << 18, 5);
}

void TestA7zEncode::outputDecodesToTheInput()
{
    QFETCH(QByteArray, content);
    const QString input = path(QStringLiteral("db.bak"));
    const QString output = path(QStringLiteral("db_bak.7z"));
    QVERIFY(writeFile(input, content));

    // Here the paths go in the local file-system encoding from encodeName; the other cases pass
    // UTF-8.
    QCOMPARE(a7zEncode(QFile::encodeName(input).constData(), QFile::encodeName(output).constData()),
        int(A7zOk));
    // Only the 13 header bytes are compared here; the rest is checked by decoding.
    QCOMPARE(readFile(output).left(13), expectedHeader(quint64(content.size())));

    QByteArray decoded;
    QString why;
    QVERIFY2(decodeStrictly(output, decoded, why), qPrintable(why));
    QVERIFY(decoded == content);

    // xz and 7z are looked up on PATH. Each one's output is compared whole with the input.
    const QString viaXz = path(QStringLiteral("xz.out"));
    QVERIFY2(
        runDecoder(QStringLiteral("xz"), xzDecodeArguments(output), viaXz, why), qPrintable(why));
    QVERIFY(readFile(viaXz) == content);
    const QString via7z = path(QStringLiteral("7z.out"));
    QVERIFY2(runDecoder(QStringLiteral("7z"), sevenZipDecodeArguments(output), via7z, why),
        qPrintable(why));
    QVERIFY(readFile(via7z) == content);
}

// A kept encoder starts its next file as a fresh one would. The pool keeps at most one idle
// encoder per compression slot, so of one more encodes at once than there are slots at least
// one runs on a fresh encoder, and after the warm-up at least one on a kept one: all must
// give the same bytes.
void TestA7zEncode::keptAndFreshEncodersGiveTheSameBytes()
{
    const QString first = path(QStringLiteral("first.bak"));
    const QString second = path(QStringLiteral("second.bak"));
    QVERIFY(writeFile(first, pageShapedData(3 << 20, 7)));
    QVERIFY(writeFile(second, pageShapedData(2 << 20, 8) + randomData(1 << 20, 9)));
    // The warm-up encodes a different file, so a kept encoder must not carry anything of first.bak
    // into its next output.
    QCOMPARE(a7zEncode(first.toUtf8().constData(), path(QStringLiteral("warm.7z")).toUtf8().constData()),
        int(A7zOk));

    // One more encode than there are slots. With 4 slots, for example, 5 threads encode second.bak
    // at once.
    const int encodes = CompressionSlots::shared().capacity() + 1;
    // -1 marks a thread that stored no result. Each thread writes only its own element, so no lock
    // is needed.
    std::vector<int> results(size_t(encodes), -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < encodes; ++i) {
        threads.emplace_back([&, i] {
            const QString output = path(QStringLiteral("second-%1.7z").arg(i));
            results[size_t(i)] = a7zEncode(second.toUtf8().constData(), output.toUtf8().constData());
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Output 0 is the reference. Equal bytes show that kept and fresh encoders agree; decoding is
    // checked by the other cases.
    const QByteArray expected = readFile(path(QStringLiteral("second-0.7z")));
    for (int i = 0; i < encodes; ++i) {
        QCOMPARE(results[size_t(i)], int(A7zOk));
        QVERIFY(readFile(path(QStringLiteral("second-%1.7z").arg(i))) == expected);
    }
}

void TestA7zEncode::chinesePathsForBothFiles()
{
    // The folder keeps its non-ASCII name, and both paths reach a7zEncode as UTF-8.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("备份目录")));
    const QString input = path(QStringLiteral("备份目录/销售库_20240317.bak"));
    const QString output = path(QStringLiteral("备份目录/销售库_20240317_bak.7z"));
    // 100000 bytes are 12 full 8 KiB pages (98304 bytes) and 1696 bytes of a 13th.
    const QByteArray content = pageShapedData(100000, 4);
    QVERIFY(writeFile(input, content));

    QCOMPARE(a7zEncode(input.toUtf8().constData(), output.toUtf8().constData()), int(A7zOk));
    QByteArray decoded;
    QString why;
    QVERIFY2(decodeStrictly(output, decoded, why), qPrintable(why));
    QVERIFY(decoded == content);
}

void TestA7zEncode::existingOutputIsReplaced()
{
    const QString input = path(QStringLiteral("small.bak"));
    const QString output = path(QStringLiteral("small_bak.7z"));
    // The old output is far longer than what five bytes encode to. The strict decoder would report
    // trailing bytes if the file were only overwritten in place instead of cut to the new length.
    QVERIFY(writeFile(input, "small"));
    QVERIFY(writeFile(output, QByteArray(100000, 'x')));

    QCOMPARE(a7zEncode(input.toUtf8().constData(), output.toUtf8().constData()), int(A7zOk));
    QByteArray decoded;
    QString why;
    QVERIFY2(decodeStrictly(output, decoded, why), qPrintable(why));
    QCOMPARE(decoded, QByteArray("small"));
}

void TestA7zEncode::openFailures_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("outputCreated");
    QTest::newRow("missing input") << "missing.bak"
                                   << "missing_bak.7z" << int(A7zReadError) << false;
    QTest::newRow("input is a folder") << "folder"
                                       << "folder.7z" << int(A7zReadError) << false;
    // Opened for reading it would wait for a writer; it is refused without waiting.
    QTest::newRow("input is a pipe") << "pipe.bak"
                                     << "pipe_bak.7z" << int(A7zReadError) << false;
    QTest::newRow("output folder missing")
        << "present.bak"
        << "nowhere/present_bak.7z" << int(A7zWriteError) << false;
    // The folder exists before the call, so true here only says it is still there.
    QTest::newRow("output is a folder") << "present.bak"
                                        << "folder" << int(A7zWriteError) << true;
}

void TestA7zEncode::openFailures()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(int, result);
    QFETCH(bool, outputCreated);
    // These steps run for every row, so each must accept what an earlier row left: mkpath succeeds
    // on an existing folder, and an existing pipe passes through EEXIST.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
    QVERIFY(writeFile(path(QStringLiteral("present.bak")), "present"));
    const QByteArray pipe = QFile::encodeName(path(QStringLiteral("pipe.bak")));
    QVERIFY(::mkfifo(pipe.constData(), 0600) == 0 || errno == EEXIST);

    // The row values are names inside m_dir, made into full paths here.
    QCOMPARE(
        a7zEncode(path(input).toUtf8().constData(), path(output).toUtf8().constData()), result);
    QCOMPARE(QFileInfo::exists(path(output)), outputCreated);
}

void TestA7zEncode::sizeChangedWhileReadingFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("input grows past the size in the header") << "grows";
    // Kernel attribute files report a size of 4096 and hold a few bytes: the input shrank.
    QTest::newRow("input ends before the size in the header") << "shrinks";
}

void TestA7zEncode::sizeChangedWhileReadingFails()
{
    QFETCH(QString, kind);
    const QString output = path(kind + QStringLiteral(".7z"));
    // Files of /proc report size 0 and then deliver their text: the input grew.
    const char *file = kind == QLatin1String("grows") ? "/proc/self/status"
                                                      : "/sys/devices/system/cpu/online";
    struct stat status;
    // Skipped where the attribute file is missing or reports no more bytes than reading it gives.
    if (kind == QLatin1String("shrinks")
        && (::stat(file, &status) != 0 || status.st_size <= qint64(readFile(file).size())))
        QSKIP("no kernel attribute file that reports more than it holds");
    // The read error must win even though part of a stream may already be at output.
    const int result = a7zEncode(file, QFile::encodeName(output).constData());
    QCOMPARE(result, int(A7zReadError));

    // What was written must not pass for a complete file.
    QByteArray decoded;
    QString why;
    QVERIFY(!decodeStrictly(output, decoded, why));
    // xz.out is shared with the other cases and is not read here; only xz's failure counts.
    QVERIFY(!runDecoder(
        QStringLiteral("xz"), xzDecodeArguments(output), path(QStringLiteral("xz.out")), why));
}

// The backup folder as a local user could have prepared it: a folder of nobody's, with links to
// a file that only root may change and read.
void TestA7zEncode::linksPlantedInTheFolderAreNotFollowed()
{
    if (!canRunAsOtherUsers())
        QSKIP("planting links as nobody needs root and setpriv");
    // A fresh folder outside m_dir. ExeOther lets nobody pass through it into its own folder
    // inside.
    QTemporaryDir top;
    QVERIFY(QFile::setPermissions(top.path(), QFile::permissions(top.path()) | QFile::ExeOther));
    const QString secretPath = top.filePath(QStringLiteral("root-only/secret"));
    QVERIFY(QDir(top.path()).mkdir(QStringLiteral("root-only")));
    QVERIFY(writeFile(secretPath, "root's own"));
    const QString folder = top.filePath(QStringLiteral("nobody's"));
    QVERIFY(QDir(top.path()).mkdir(QStringLiteral("nobody's")));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    // Runs ln -s as nobody, so the link is owned by another user than the test process. The result
    // is ln's exit code.
    const auto plant = [&](const QString &name) {
        return runCommandAs(QStringLiteral("nobody"), QStringLiteral("/bin/ln"),
            { QStringLiteral("-s"), secretPath, folder + QLatin1Char('/') + name })
            .exitCode;
    };
    // db.bak is a regular file written by the test process; only the output name holds a link.
    QVERIFY(writeFile(folder + QStringLiteral("/db.bak"), "the database"));

    // In place of the compressed file: replaced by a file of its own, the target untouched.
    QCOMPARE(plant(QStringLiteral("db_bak.7z")), 0);
    const QString output = folder + QStringLiteral("/db_bak.7z");
    QCOMPARE(a7zEncode(QFile::encodeName(folder + QStringLiteral("/db.bak")).constData(),
                 QFile::encodeName(output).constData()),
        int(A7zOk));
    // The target keeps its bytes, so nothing was written through the link.
    QCOMPARE(readFile(secretPath), QByteArray("root's own"));
    // The output path now holds a file, not the link.
    QVERIFY(!QFileInfo(output).isSymLink());
    QByteArray decoded;
    QString why;
    QVERIFY2(decodeStrictly(output, decoded, why), qPrintable(why));
    QCOMPARE(decoded, QByteArray("the database"));

    // In place of the backup file: nothing is read, nothing written.
    QCOMPARE(plant(QStringLiteral("other.bak")), 0);
    const QString otherOutput = folder + QStringLiteral("/other_bak.7z");
    // Refused with A7zReadError and no output at all, even though the link's target is a regular
    // file the test process can read.
    QCOMPARE(a7zEncode(QFile::encodeName(folder + QStringLiteral("/other.bak")).constData(),
                 QFile::encodeName(otherOutput).constData()),
        int(A7zReadError));
    QVERIFY(!QFileInfo::exists(otherOutput));
}

void TestA7zEncode::outputIsReadableByItsOwnerOnly()
{
    const QString input = path(QStringLiteral("private.bak"));
    const QString output = path(QStringLiteral("private_bak.7z"));
    QVERIFY(writeFile(input, "a full copy of a database"));
    // An output already exists, so its permissions must be set when it is replaced, not only when
    // it is created.
    QVERIFY(writeFile(output, "older and wider"));
    // Gives the old file wider permissions, which must not carry over to the new output.
    QVERIFY(QFile::setPermissions(output, QFileDevice::Permissions(0x6666)));
    // Even a process that lets everyone read what it creates.
    const mode_t previous = ::umask(0);
    // The umask is restored right after the call, so later cases run with the previous mask.
    const int result = a7zEncode(input.toUtf8().constData(), output.toUtf8().constData());
    ::umask(previous);
    QCOMPARE(result, int(A7zOk));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(output).constData(), &status), 0);
    // Masking with 07777 keeps the set-id and sticky bits, so those must be clear as well.
    QCOMPARE(int(status.st_mode & 07777), 0600);
}

QTEST_GUILESS_MAIN(TestA7zEncode)
#include "tst_a7zencode.moc"
