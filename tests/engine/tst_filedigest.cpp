/*
 * Checks that the whole-file MD5 and SHA-256 functions match Qt's hex digests. The contents tested
 * are empty, three bytes, sizes one byte either side of a read block and of 16 MiB, and a file
 * under Chinese folder and file names. A missing file, a folder, a symbolic link and a named pipe
 * must each give false and leave the output string empty. Each case writes its file into a
 * temporary folder before digesting it. initTestCase must run first, so that both folders exist
 * and the environment variable names one of them.
 */
#include "filedigest.h"
#include "lzmaalonecheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Whole-file MD5 and SHA-256, checked against Qt's own digest code.
class TestFileDigest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void digestsMatchAnIndependentImplementation_data();
    void digestsMatchAnIndependentImplementation();
    void chinesePathIsRead();
    void failuresGiveNoDigest_data();
    void failuresGiveNoDigest();

private:
    // Its path is exported as CORVANE_SYSTEM_ROOT before any case runs, while m_dir holds the
    // files that the cases digest.
    QTemporaryDir m_root;
    QTemporaryDir m_dir;
};

void TestFileDigest::initTestCase()
{
    QVERIFY(m_root.isValid() && m_dir.isValid());
    qputenv("CORVANE_SYSTEM_ROOT", QFile::encodeName(m_root.path()));
}

void TestFileDigest::digestsMatchAnIndependentImplementation_data()
{
    // 1 << 20 is 1048576 bytes, so the rows fall one byte before, on and after one block, and 16 *
    // block is 16777216 bytes.
    const int block = 1 << 20;
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("short text") << QByteArray("abc");
    QTest::newRow("one byte short of a read block") << pageShapedData(block - 1, 3);
    QTest::newRow("exactly one read block") << pageShapedData(block, 4);
    QTest::newRow("one byte past a read block") << pageShapedData(block + 1, 5);
    QTest::newRow("exactly 16 MiB") << pageShapedData(16 * block, 1);
    QTest::newRow("one byte past 16 MiB") << pageShapedData(16 * block + 1, 2);
}

void TestFileDigest::digestsMatchAnIndependentImplementation()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(QStringLiteral("db.bak"));
    QVERIFY(writeFile(path, content));

    QString md5;
    QString sha256;
    QVERIFY(fileDigestMd5(path, md5));
    QVERIFY(fileDigestSha256(path, sha256));
    QCOMPARE(md5,
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    QCOMPARE(sha256,
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
}

void TestFileDigest::chinesePathIsRead()
{
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("备份")));
    const QString path = m_dir.filePath(QStringLiteral("备份/销售库_全量.bak"));
    QVERIFY(writeFile(path, "abc"));
    QString md5;
    QVERIFY(fileDigestMd5(path, md5));
    // The MD5 of the three bytes abc is compared as a literal here rather than through
    // QCryptographicHash.
    QCOMPARE(md5, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

void TestFileDigest::failuresGiveNoDigest_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << QStringLiteral("missing.bak");
    QTest::newRow("folder") << QStringLiteral("folder");
    // A link in place of a backup file could point at any file of the machine.
    QTest::newRow("link to a readable file") << QStringLiteral("link.bak");
    QTest::newRow("pipe, refused without waiting for a writer") << QStringLiteral("pipe.bak");
}

void TestFileDigest::failuresGiveNoDigest()
{
    QFETCH(QString, name);
    // Every row builds all four special entries and then only picks which name to digest. m_dir is
    // shared across rows, so on later rows the link and the pipe already exist, and the results of
    // link and mkfifo are not checked.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
    const QString target = m_dir.filePath(QStringLiteral("target.bak"));
    QVERIFY(writeFile(target, "abc"));
    QFile::link(target, m_dir.filePath(QStringLiteral("link.bak")));
    ::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("pipe.bak"))).constData(), 0600);
    const QString path = m_dir.filePath(name);
    // Seeding the output with stale shows that a failure clears it rather than leaving what the
    // caller passed in.
    QString digest = QStringLiteral("stale");
    QVERIFY(!fileDigestMd5(path, digest));
    QVERIFY(digest.isEmpty());
    digest = QStringLiteral("stale");
    QVERIFY(!fileDigestSha256(path, digest));
    QVERIFY(digest.isEmpty());
}

QTEST_GUILESS_MAIN(TestFileDigest)
#include "tst_filedigest.moc"
