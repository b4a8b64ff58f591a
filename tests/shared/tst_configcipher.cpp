/*
 * Checks how the configuration file is protected: PKCS#7 padding to 16-byte blocks, a 40-character
 * key built from the host name, AES-128-CBC output that must match the openssl tool byte for byte,
 * and the result stored as single-line base64 text. The key comes from a CRC-32 check character
 * appended to the host name, hashed with MD5 and then with SHA-1 as hex text, so the same host
 * always yields the same key. Decryption must refuse damaged input while leaving the caller's
 * output string unchanged, must accept a final block whose padding is invalid, and must survive
 * random cipher texts. The last test ties the file's location to the program's own directory.
 */
#include "base64text.h"
#include "configcipher.h"
#include "crc32.h"
#include "digesttext.h"
#include "programpaths.h"
#include "textcodec.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace {

// The cipher text that the openssl tool makes for the same key, IV and (already padded) bytes.
QByteArray opensslEncrypt(const QString &key, const QByteArray &padded, bool *ok)
{
    // The first 16 UTF-8 bytes of the key, as hex, serve as both the AES key and the IV, the
    // scheme the cipher under test must follow to match the tool.
    const QByteArray keyHex = key.toUtf8().left(16).toHex();
    QProcess process;
    // -nopad is passed because the caller pads the bytes itself, so the tool adds no block of its
    // own.
    process.start(QStringLiteral("openssl"),
        { QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-nopad"),
            QStringLiteral("-K"), QString::fromLatin1(keyHex), QStringLiteral("-iv"),
            QString::fromLatin1(keyHex) });
    *ok = process.waitForStarted(10000);
    // Returns with ok false when the tool cannot be started within ten seconds, which the caller
    // treats as a reason to skip.
    if (!*ok)
        return QByteArray();
    process.write(padded);
    // Closing the input tells the tool that the data is complete; without it, waiting for the tool
    // to finish would time out.
    process.closeWriteChannel();
    *ok = process.waitForFinished(10000) && process.exitCode() == 0;
    // ok is true only if the tool finished in time with exit code zero; the output is returned
    // either way.
    return process.readAllStandardOutput();
}

} // namespace

class TestConfigCipher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useUtf8ForLocalEncoding(); }
    void paddingFillsToTheBlock_data();
    void paddingFillsToTheBlock();
    void keyFollowsTheHostName();
    void keyOfAFixedHostNameIsKnown_data();
    void keyOfAFixedHostNameIsKnown();
    void cipherMatchesTheOpensslTool_data();
    void cipherMatchesTheOpensslTool();
    void wrongKeyGivesNoJson();
    void damagedTextIsRefusedAndChangesNothing_data();
    void damagedTextIsRefusedAndChangesNothing();
    void decryptionKeepsAnInvalidPadding();
    void configFileLiesBesideTheProgram();
};

void TestConfigCipher::paddingFillsToTheBlock_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("added");
    // Padding always adds at least one byte: 0 bytes get a whole block of 16, 1 byte gets 15, 32
    // bytes get another 16, and 17 bytes get 15 to reach 32.
    QTest::newRow("empty") << 0 << 16;
    QTest::newRow("one byte") << 1 << 15;
    QTest::newRow("multiple of 16") << 32 << 16;
    QTest::newRow("17 bytes") << 17 << 15;
}

void TestConfigCipher::paddingFillsToTheBlock()
{
    QFETCH(int, length);
    QFETCH(int, added);
    QByteArray bytes(length, 'x');
    pkcs7Pad(bytes, 16);
    QCOMPARE(bytes.size(), length + added);
    // Each added byte holds the number of bytes added, which is what lets the padding be stripped
    // again after decryption.
    QCOMPARE(bytes.right(added), QByteArray(added, static_cast<char>(added)));
}

void TestConfigCipher::keyFollowsTheHostName()
{
    const QString host = QStringLiteral("backup-host");
    // The check character is the low 8 bits of the CRC-32 of the host's UTF-8 bytes, taken as a
    // character code from 0 to 255 and appended to the name before hashing.
    const QChar check(static_cast<ushort>(crc32(host.toUtf8()) & 0xFFu));
    // The MD5 hex text is itself hashed with SHA-1, and the 40 hex digits are the 160 bits of the
    // SHA-1 result.
    QCOMPARE(configFileKey(host), sha1Hex(md5Hex(host + check)));
    QCOMPARE(configFileKey(host).size(), 40);
    QVERIFY(configFileKey(host) != configFileKey(QStringLiteral("other-host")));
    // The key for the running machine follows the same form.
    QCOMPARE(localConfigFileKey().size(), 40);
}

void TestConfigCipher::keyOfAFixedHostNameIsKnown_data()
{
    // Worked out with Python's zlib.crc32, hashlib.md5 and hashlib.sha1 over UTF-8, so a file
    // written by another build on the same host still opens.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("key");
    // A check code above 127 is not ASCII, so it takes two bytes in the UTF-8 input to the hash;
    // the other rows cover a control character and a non-Latin host name.
    QTest::newRow("check character above 127") << "backup-host"
                                               << "edd9e01c8ef359f2eff6acbe756cbdd4c5c93ab7";
    QTest::newRow("control check character") << "WIN-SQL2019"
                                             << "d98e41e91d65b959b793175613c984907930a971";
    QTest::newRow("Chinese host name") << "备份主机"
                                       << "7332b7148664f4945f8d24c1c3d26bb0b173c3d5";
}

void TestConfigCipher::keyOfAFixedHostNameIsKnown()
{
    QFETCH(QString, host);
    QFETCH(QString, key);
    QCOMPARE(configFileKey(host), key);
}

void TestConfigCipher::cipherMatchesTheOpensslTool_data()
{
    QTest::addColumn<QString>("plain");
    // These inputs cover 14 bytes of padding, a full extra block for exactly 16 bytes, multibyte
    // UTF-8, and 1000 bytes padded to 1008.
    QTest::newRow("empty object") << QStringLiteral("{}");
    QTest::newRow("exactly 16 bytes") << QStringLiteral("{\"a\":\"12345678\"}");
    QTest::newRow("chinese text") << QStringLiteral("{\"name\": \"夜间备份\", \"x\": [1, 2, 3]}");
    QTest::newRow("long") << QString(1000, QLatin1Char('q'));
}

void TestConfigCipher::cipherMatchesTheOpensslTool()
{
    QFETCH(QString, plain);
    const QString key = configFileKey(QStringLiteral("backup-host"));
    QString text;
    QVERIFY(encryptConfigText(plain, key, text));
    // The stored text must be one base64 line, with no line breaks inserted.
    QVERIFY(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')));

    QByteArray padded = plain.toUtf8();
    pkcs7Pad(padded, 16);
    bool ok = false;
    const QByteArray expected = opensslEncrypt(key, padded, &ok);
    // Without the tool, the rest of the row is skipped, including the decryption check.
    if (!ok)
        QSKIP("the openssl tool is not available");
    QCOMPARE(QByteArray::fromBase64(text.toLatin1()), expected);

    // Preset so the check shows that decryption really overwrote the output.
    QString back = QStringLiteral("untouched");
    QVERIFY(decryptConfigText(text, key, back));
    QCOMPARE(back, plain);
}

void TestConfigCipher::wrongKeyGivesNoJson()
{
    const QString plain = QStringLiteral("{\"DeviceId\": \"abc\", \"ScheduleList\": []}");
    QString text;
    QVERIFY(encryptConfigText(plain, configFileKey(QStringLiteral("host-a")), text));
    QString back;
    const bool decrypted = decryptConfigText(text, configFileKey(QStringLiteral("host-b")), back);
    // A wrong key may be refused or may decrypt to some other text; either way the original must
    // not come back.
    QVERIFY(!decrypted || back != plain);
    // Keys shorter than one AES key are refused outright.
    QVERIFY(!encryptConfigText(plain, QStringLiteral("short"), text));
}

void TestConfigCipher::damagedTextIsRefusedAndChangesNothing_data()
{
    QTest::addColumn<QString>("text");
    // Empty text, characters outside base64, 15 bytes that are not a whole block, and a lone pad
    // character must all be refused.
    QTest::newRow("empty file") << QString();
    QTest::newRow("not base64") << QStringLiteral("!!!! not base64 ????");
    QTest::newRow("not whole blocks") << QString::fromLatin1(QByteArray(15, 'x').toBase64());
    QTest::newRow("a single pad") << QStringLiteral("=");
    QTest::newRow("all zero plain text")
        << base64Encode(QByteArray(16, '\0').constData(), 16, false);
}

void TestConfigCipher::damagedTextIsRefusedAndChangesNothing()
{
    QFETCH(QString, text);
    const QString key = configFileKey(QStringLiteral("backup-host"));
    QString out = QStringLiteral("untouched");
    // The all-zero case: encrypt zeros so that decryption yields a plain text of zero bytes.
    QString input = text;
    // Encrypting one block of zeros gives a well-formed cipher text, so this row tests refusal of
    // the decrypted content rather than of its encoding.
    if (QTest::currentDataTag() == QByteArray("all zero plain text")) {
        QByteArray cipher;
        QVERIFY(aesCbcEncrypt(key, QByteArray(16, '\0'), cipher));
        input = base64Encode(cipher.constData(), cipher.size(), false);
    }
    QVERIFY(!decryptConfigText(input, key, out));
    // Every refusal leaves the output string exactly as the caller set it.
    QCOMPARE(out, QStringLiteral("untouched"));
}

void TestConfigCipher::decryptionKeepsAnInvalidPadding()
{
    const QString key = configFileKey(QStringLiteral("backup-host"));
    QByteArray cipher;
    // The last byte is a space, 32, which is larger than a 16-byte block and so cannot be padding;
    // decryption still succeeds and keeps all 16 bytes.
    QVERIFY(aesCbcEncrypt(key, QByteArray("0123456789abcde\x20", 16), cipher));
    QString out;
    QVERIFY(decryptConfigText(base64Encode(cipher.constData(), 16, false), key, out));
    QCOMPARE(out, QStringLiteral("0123456789abcde "));

    QByteArray wrongSize;
    // Encryption accepts only whole 16-byte blocks and leaves the output empty otherwise.
    QVERIFY(!aesCbcEncrypt(key, QByteArray(15, 'x'), wrongSize));
    QVERIFY(wrongSize.isEmpty());

    // Random cipher texts never crash the decoder or claim more than they hold.
    QRandomGenerator random(9);
    // A fixed seed makes the 300 rounds repeat exactly; each round draws 1 to 7 blocks, that is 16
    // to 112 bytes, because bounded excludes its upper limit.
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes(16 * random.bounded(1, 8), '\0');
        for (char &byte : bytes)
            byte = static_cast<char>(random.bounded(256));
        QString plain;
        // An accepted result may hold at most three UTF-8 bytes per cipher byte, the size of
        // U+FFFD, so 112 bytes can yield no more than 336.
        if (decryptConfigText(base64Encode(bytes.constData(), bytes.size(), false), key, plain))
            QVERIFY(plain.toUtf8().size() <= bytes.size() * 3);
    }
}

void TestConfigCipher::configFileLiesBesideTheProgram()
{
    // The file name is fixed and joined to the program's directory with a forward slash.
    QCOMPARE(configFilePath(), moduleDirPath() + QStringLiteral("/backup-cfg2.dat"));
}

QTEST_GUILESS_MAIN(TestConfigCipher)
#include "tst_configcipher.moc"
