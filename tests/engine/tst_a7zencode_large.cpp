#include "a7zencode.h"
#include "lzmaalonecheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A backup-sized input (96 MiB, six times the dictionary): the stream spans many reads and
// wraps the match finder's window, the header carries the full size, and every decoder gets
// the input back.
class TestA7zEncodeLarge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void largeFileDecodesToTheInput();

private:
    QTemporaryDir m_root;
    QTemporaryDir m_dir;
};

void TestA7zEncodeLarge::initTestCase()
{
    QVERIFY(m_root.isValid() && m_dir.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(m_root.path()));
}

static QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

void TestA7zEncodeLarge::largeFileDecodesToTheInput()
{
    const qint64 size = qint64(96) << 20;
    const QString input = m_dir.filePath(QStringLiteral("large.bak"));
    const QString output = m_dir.filePath(QStringLiteral("large_bak.7z"));
    {
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Pages repeat within each 32 MiB piece, so the encoder runs well above its speed
        // on real backups and the test stays well within its watchdog on a loaded machine.
        const qint64 piece = qint64(32) << 20;
        for (qint64 at = 0; at < size; at += piece)
            QCOMPARE(
                file.write(pageShapedData(qint64(4) << 20, quint32(at >> 20)).repeated(8)), piece);
    }
    const QByteArray expected = sha256OfFile(input);

    QCOMPARE(a7zEncode(input.toUtf8().constData(), output.toUtf8().constData()), int(A7zOk));
    QFile encoded(output);
    QVERIFY(encoded.open(QIODevice::ReadOnly));
    QByteArray header = QByteArray::fromHex("5d00000001");
    for (int i = 0; i < 8; ++i)
        header.append(char(quint64(size) >> (8 * i)));
    QCOMPARE(encoded.read(13), header);
    encoded.close();

    QCryptographicHash strict(QCryptographicHash::Sha256);
    QString why;
    QVERIFY2(
        decodeStrictly(
            output, [&strict](const char *data, size_t n) { strict.addData(data, int(n)); }, why),
        qPrintable(why));
    QCOMPARE(strict.result(), expected);

    const QString decoded = m_dir.filePath(QStringLiteral("decoded.bak"));
    QVERIFY2(
        runDecoder(QStringLiteral("xz"), xzDecodeArguments(output), decoded, why), qPrintable(why));
    QCOMPARE(sha256OfFile(decoded), expected);
    QVERIFY2(runDecoder(QStringLiteral("7z"), sevenZipDecodeArguments(output), decoded, why),
        qPrintable(why));
    QCOMPARE(sha256OfFile(decoded), expected);
}

QTEST_GUILESS_MAIN(TestA7zEncodeLarge)
#include "tst_a7zencode_large.moc"
