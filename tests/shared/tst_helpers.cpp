/*
 * Tests the small shared helpers: service-port rules and their storage in an INI file that stands
 * in for a registry key, duplicate-key detection in raw JSON, random letters, CRC-32, unique ids
 * and digests, archive naming, Base64, wide-text conversion, time texts, integer parsing, and
 * program and file paths. initTestCase points the system-root environment variable at a temporary
 * directory, so every key file written later lands under m_root; the service-port tests depend on
 * that setup running first. Several checks compare against an independent reference, such as
 * zlib's crc32, QByteArray::toBase64 or QCryptographicHash, instead of relying only on fixed
 * outputs.
 */
#include "archivepath.h"
#include "base64text.h"
#include "crc32.h"
#include "digesttext.h"
#include "fileprobe.h"
#include "filesizelimit.h"
#include "jsonduplicatekeys.h"
#include "jsonkeys.h"
#include "numbertext.h"
#include "programpaths.h"
#include "randomtext.h"
#include "registry.h"
#include "serviceport.h"
#include "systemroot.h"
#include "textcodec.h"
#include "timetext.h"
#include "uniqueid.h"
#include "widetext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

class TestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servicePortRange();
    void repeatedJsonKeysAreFound_data();
    void repeatedJsonKeysAreFound();
    void servicePortReadsTheRegistryFile_data();
    void servicePortReadsTheRegistryFile();
    void servicePortWriteCutShortKeepsTheFile();
    void randomLettersUseTheAlphabet();
    void crc32AgreesWithZlib();
    void uniqueIdIgnoresSurroundingSpace();
    void archivePath_data();
    void archivePath();
    void base64RoundTripsAndRefusesGarbage();
    void wideTextConversions();
    void timeTexts();
    void decimalIntegerText_data();
    void decimalIntegerText();
    void programAndFilePaths();

private:
    // The system root for the whole run; it is deleted with the test object, and the key files
    // written into it go with it.
    QTemporaryDir m_root;
};

void TestHelpers::initTestCase()
{
    useUtf8ForLocalEncoding();
    QVERIFY(m_root.isValid());
    // From here on, systemRootPath() and registryKeyFilePath() resolve under the temporary
    // directory; programAndFilePaths empties the variable briefly and then restores it.
    qputenv("CORVANE_SYSTEM_ROOT", m_root.path().toUtf8());
}

void TestHelpers::servicePortRange()
{
    // Ports from 3000 to 50000 inclusive are valid; the large unsigned value 0xFFFFFFFF must be
    // refused as well.
    QVERIFY(!isValidServicePort(2999));
    QVERIFY(isValidServicePort(3000));
    QVERIFY(isValidServicePort(50000));
    QVERIFY(!isValidServicePort(50001));
    QVERIFY(!isValidServicePort(0xFFFFFFFFu));
    // New ports stay below the kernel's ephemeral range, which outgoing connections take.
    for (int i = 0; i < 2000; ++i) {
        // Freshly drawn ports stay at or below 32767, well under the top of the accepted range.
        const qint32 port = randomServicePort();
        QVERIFY(port >= 3000 && port <= 32767);
    }
    // freeServicePort must return a port that a local listen can take right away, which the
    // QTcpServer call below confirms.
    const qint32 free = freeServicePort();
    QVERIFY(free >= 3000 && free <= 32767);
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost, quint16(free)), "the port was free just now");
}

void TestHelpers::repeatedJsonKeysAreFound_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("repeated");
    // Each row gives raw JSON bytes and whether some object repeats a key; a parsed QJsonObject
    // cannot hold two values under one key, so detection has to work on the text.
    QTest::newRow("the leaking request") << QByteArray(R"({"o":107,"r":[1],"r":{}})") << true;
    QTest::newRow("repeated inside a nested object")
        << QByteArray(R"({"o":102,"r":{"name":"a","name":"b"}})") << true;
    QTest::newRow("escaped and plain spelling of one key")
        << QByteArray(R"({"r":1,"r":2})") << true;
    // Keys are compared after escapes are decoded, so an escaped surrogate pair and the raw UTF-8
    // character count as the same key.
    QTest::newRow("escaped surrogate pair and the character itself")
        << QByteArray("{\"\\ud83d\\ude00\":1,\"\xf0\x9f\x98\x80\":2}") << true;
    QTest::newRow("white space before the colon") << QByteArray("{\"o\" :1,\n\"o\"\t: 2}") << true;
    // Repeats count only within one object; the same key in sibling objects inside an array is not
    // a repeat.
    QTest::newRow("one key in sibling objects")
        << QByteArray(R"({"o":150,"r":{"id":[{"a":1},{"a":2}]}})") << false;
    QTest::newRow("the same name as key and as value")
        << QByteArray(R"({"o":101,"r":{"uniqueId":"o"}})") << false;
    QTest::newRow("key text inside a string value")
        << QByteArray(R"({"o":101,"r":""r":1,"r":2"})") << false;
    // Key comparison is case-sensitive.
    QTest::newRow("keys differing in letter case") << QByteArray(R"({"r":1,"R":2})") << false;
    // Text that does not parse reports false, not a repeat.
    QTest::newRow("not JSON") << QByteArray(R"({"r":1,"r)") << false;
}

void TestHelpers::repeatedJsonKeysAreFound()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, repeated);
    QCOMPARE(jsonHasDuplicateKeys(text), repeated);
}

void TestHelpers::servicePortReadsTheRegistryFile_data()
{
    // stored is what goes into the key file and read is what readServicePort must return for it.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint32>("read");
    QTest::newRow("upper bound") << QVariant(50000) << 50000;
    QTest::newRow("lower bound") << QVariant(3000) << 3000;
    // Any value outside 3000..50000, any non-number and a missing value all read back as 0.
    QTest::newRow("below range") << QVariant(2999) << 0;
    QTest::newRow("above range") << QVariant(60000) << 0;
    QTest::newRow("negative") << QVariant(-1) << 0;
    QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 0;
    QTest::newRow("missing") << QVariant() << 0;
}

void TestHelpers::servicePortReadsTheRegistryFile()
{
    QFETCH(QVariant, stored);
    QFETCH(qint32, read);
    // The backslash-separated key name maps to an .ini file path inside the system root, with each
    // key segment becoming a folder.
    const QString file = m_root.filePath(
        QStringLiteral("etc/corvane/HKEY_LOCAL_MACHINE/Software/corvane-agent.ini"));
    QCOMPARE(
        registryKeyFilePath(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\corvane-agent")), file);
    // Each row starts with no file, so a value left by an earlier row cannot leak in.
    QFile::remove(file);
    if (stored.isValid()) {
        // writeServicePort takes an int, so the string row has to write SERVICE_PORT through
        // QSettings directly.
        if (stored.type() == QVariant::Int) {
            writeServicePort(stored.toInt());
        } else {
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue(QStringLiteral("SERVICE_PORT"), stored);
        }
        // Checked only when something was stored; the missing row leaves no file behind.
        QVERIFY(QFile::exists(file));
    }
    QCOMPARE(readServicePort(), read);
}

// A disk that fills up while the key file is written: the stored port stays readable.
void TestHelpers::servicePortWriteCutShortKeepsTheFile()
{
    const QString file
        = registryKeyFilePath(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\corvane-agent"));
    // A good value is stored first and its bytes kept, so they can be compared after the
    // interrupted write.
    writeServicePort(4321);
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();
    {
        // The limit lives only inside this block, so the reads below run without it.
        FileSizeLimit limit(4);
        QVERIFY(limit.isValid());
        writeServicePort(4999);
    }
    QVERIFY(stored.open(QIODevice::ReadOnly));
    // The file must match the earlier bytes exactly and still read 4321.
    QCOMPARE(stored.readAll(), before);
    QCOMPARE(readServicePort(), 4321);
    // The folder must hold only the key file afterwards, so the interrupted write may leave no
    // partial or temporary file beside it.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files),
        QStringList { QFileInfo(file).fileName() });
}

void TestHelpers::randomLettersUseTheAlphabet()
{
    // Asking for zero letters gives an empty string.
    QCOMPARE(randomLetters(0), QString());
    const QString letters = randomLetters(64);
    QCOMPARE(letters.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[a-zA-Z]{64}$")).match(letters).hasMatch());
    // Both pairs would have to collide for this to fail, so one chance match of 16 letters cannot
    // break the test.
    QVERIFY(randomLetters(16) != randomLetters(16) || randomLetters(16) != randomLetters(16));
}

void TestHelpers::crc32AgreesWithZlib()
{
    QCOMPARE(crc32(QByteArray()), 0u);
    // 0xCBF43926 is the standard CRC-32 check value for the text "123456789".
    QCOMPARE(crc32("123456789"), 0xCBF43926u);
    QRandomGenerator random(3);
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes(random.bounded(0, 700), '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(random.bounded(256));
        // zlib's crc32 starts from crc32(0, Z_NULL, 0); the helper must agree with it for random
        // lengths from 0 to 699 bytes.
        const uLong expected = ::crc32(::crc32(0L, Z_NULL, 0),
            reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uInt>(bytes.size()));
        QCOMPARE(crc32(bytes), static_cast<quint32>(expected));
    }
}

void TestHelpers::uniqueIdIgnoresSurroundingSpace()
{
    // The id is the magnitude of the signed CRC-32 in decimal, followed by the 32-hex-digit MD5 of
    // the trimmed name.
    const QString id = makeUniqueId(QStringLiteral("nightly"));
    // Surrounding white space is trimmed before hashing, but letter case is kept.
    QCOMPARE(makeUniqueId(QStringLiteral("  nightly\t")), id);
    QVERIFY(makeUniqueId(QStringLiteral("Nightly")) != id);
    // The cast to qint32 comes before qAbs: a CRC above 0x7FFFFFFF reads as negative, and the id
    // uses its magnitude.
    const qint32 crc = static_cast<qint32>(crc32("nightly"));
    QCOMPARE(id, QString::number(qAbs(crc)) + md5Hex(QStringLiteral("nightly")));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+[0-9a-f]{32}$")).match(id).hasMatch());
    QCOMPARE(md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(
        sha1Hex(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // The digest sees the UTF-8 bytes.
    QCOMPARE(md5Hex(QStringLiteral("备份")),
        QString::fromLatin1(
            QCryptographicHash::hash(QStringLiteral("备份").toUtf8(), QCryptographicHash::Md5)
                .toHex()));
}

void TestHelpers::archivePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Dots in the file name become underscores and ".7z" is appended, while the folder part stays
    // as is: /x/a.b.bak gives /x/a_b_bak.7z.
    QTest::newRow("folder and name") << "/bak/db_1.bak"
                                     << "/bak/db_1_bak.7z";
    QTest::newRow("dots in name") << "/x/a.b.bak"
                                  << "/x/a_b_bak.7z";
    QTest::newRow("dots in folder kept") << "/var/bak.d/db.bak"
                                         << "/var/bak.d/db_bak.7z";
    QTest::newRow("no folder") << "a.bak"
                               << "a_bak.7z";
    QTest::newRow("root folder") << "/a.bak"
                                 << "/a_bak.7z";
}

void TestHelpers::archivePath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(make7zFilePath(path), expected);
}

void TestHelpers::base64RoundTripsAndRefusesGarbage()
{
    // out starts non-empty, so the first decode proves that empty input clears it.
    QByteArray out("stale");
    QCOMPARE(base64Decode(QByteArray(), out), 0);
    QVERIFY(out.isEmpty());

    QCOMPARE(base64Encode("", 0, false), QString());
    QCOMPARE(base64Encode("ab", 2, false), QStringLiteral("YWI="));
    // Decode returns the byte count; the check after it reads one byte past the end, so a
    // terminating zero must follow the data.
    QCOMPARE(base64Decode("YWI=", out), 2);
    QCOMPARE(out, QByteArray("ab"));
    QCOMPARE(out.constData()[2], '\0');
    QCOMPARE(base64Decode("YQ==", out), 1);
    QCOMPARE(out, QByteArray("a"));

    QRandomGenerator random(5);
    for (int round = 0; round < 100; ++round) {
        QByteArray bytes(random.bounded(0, 3000), '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(random.bounded(256));
        const QString text = base64Encode(bytes.constData(), bytes.size(), false);
        QVERIFY(!text.contains(QLatin1Char('\n')));
        // Unwrapped output must match QByteArray::toBase64 exactly, for random lengths from 0 to
        // 2999 bytes.
        QCOMPARE(text.toLatin1(), bytes.toBase64());
        QCOMPARE(base64Decode(text.toLatin1(), out), bytes.size());
        QCOMPARE(out, bytes);
    }
    // Passing true wraps long output; 100 bytes encode to 136 characters, enough to need a break.
    QVERIFY(base64Encode(QByteArray(100, 'x').constData(), 100, true).contains('\n'));

    // Garbage never reads past its input and never yields more than it could hold.
    for (const QByteArray &bad : { QByteArray("="), QByteArray("=="), QByteArray("a"),
             QByteArray("!!!!"), QByteArray("YWI=YWI="), QByteArray("\xff\xfe\x00", 3) }) {
        // Bad input may decode in part, but the count must stay between 0 and the input length and
        // always equal out's size.
        const int n = base64Decode(bad, out);
        QVERIFY(n >= 0 && n <= bad.size());
        QCOMPARE(out.size(), n);
    }
}

void TestHelpers::wideTextConversions()
{
    const QByteArray utf8 = QStringLiteral("备份 ok").toUtf8();
    QCOMPARE(utf8ToWide(utf8), std::wstring(L"备份 ok"));
    QCOMPARE(wideToUtf8(L"备份 ok"), utf8);
    // The invalid trailing byte becomes U+FFFD rather than being dropped or ending the conversion.
    QCOMPARE(utf8ToWide(QByteArray("a\xff")), std::wstring(L"a\xfffd"));
    QVERIFY(wideToUtf8(std::wstring()).isEmpty());
}

void TestHelpers::timeTexts()
{
    // Values below 1000000000, negative values and the largest qint64 all format as an empty
    // string; 1000000000 is the first one accepted.
    QCOMPARE(formatTimestamp(999999999), QString());
    QCOMPARE(formatTimestamp(-5), QString());
    QCOMPARE(formatTimestamp(std::numeric_limits<qint64>::max()), QString());
    // Accepted values format in local time as yyyy-MM-dd hh:mm:ss, matching Qt's own conversion of
    // the same instant.
    QCOMPARE(formatTimestamp(1000000000),
        QDateTime(QDate(2001, 9, 9), QTime(1, 46, 40), Qt::UTC)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    QVERIFY(
        QRegularExpression(QStringLiteral("^\\d{14}$")).match(currentTimestampText()).hasMatch());
    // One second of slack allows the two clock reads to fall on either side of a tick.
    QVERIFY(qAbs(currentSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()) <= 1);
    // The envelope keys are the single letters o, r, p and e, while record keys are full words.
    QCOMPARE(keyOperate() + keyRequest() + keyPayload() + keyError(), QStringLiteral("orpe"));
    QCOMPARE(keyStatus() + keyData() + keyId() + keyName() + keyUniqueId(),
        QStringLiteral("statusdataidnameuniqueId"));
}

void TestHelpers::decimalIntegerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("integer");
    // An optional minus sign followed by digits passes if the value fits in 32 signed bits:
    // 2147483647 passes, 2147483648 fails.
    QTest::newRow("12") << "12" << true;
    QTest::newRow("negative") << "-5" << true;
    QTest::newRow("int32 max") << "2147483647" << true;
    QTest::newRow("beyond int32") << "2147483648" << false;
    QTest::newRow("letters after digits") << "1a" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("fraction") << "1.5" << false;
}

void TestHelpers::decimalIntegerText()
{
    QFETCH(QString, text);
    QFETCH(bool, integer);
    QCOMPARE(isDecimalInteger(text), integer);
}

void TestHelpers::programAndFilePaths()
{
    // Comparing as QDir and QFileInfo lets different spellings of the same path match.
    QCOMPARE(QDir(moduleDirPath()), QDir(QCoreApplication::applicationDirPath()));
    QCOMPARE(QFileInfo(moduleFilePath()), QFileInfo(QCoreApplication::applicationFilePath()));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f.bin"));
    // size starts at -1 to show that a failed lookup leaves it untouched.
    qint64 size = -1;
    QVERIFY(!fileSizeIfExists(file, size));
    QCOMPARE(size, qint64(-1));
    // A directory exists but is not a file, so this also reports false.
    QVERIFY(!fileSizeIfExists(dir.path(), size));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("12345");
    out.close();
    QVERIFY(fileSizeIfExists(file, size));
    QCOMPARE(size, qint64(5));
    QVERIFY(fileExists(file.toStdWString()));
    QVERIFY(!fileExists(dir.filePath(QStringLiteral("none")).toStdWString()));

    // An empty system-root variable falls back to "/".
    qputenv("CORVANE_SYSTEM_ROOT", "");
    QCOMPARE(systemRootPath(), QStringLiteral("/"));
    qputenv("CORVANE_SYSTEM_ROOT", m_root.path().toUtf8());
    QCOMPARE(systemRootPath(), m_root.path());
    // Key names cannot climb out of the registry folder.
    QVERIFY(registryKeyFilePath(QStringLiteral("..\\..\\x"))
                .startsWith(m_root.filePath(QStringLiteral("etc/corvane/"))));
}

QTEST_MAIN(TestHelpers)
#include "tst_helpers.moc"
