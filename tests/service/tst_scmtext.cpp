// The service manager's text conversion: well-formed UTF-8 both ways, and U+FFFD for each
// ill-formed piece, counted as common decoders count them (Python's "replace" gives the same).
#include "scmfiles.h"

#include <QtTest>

namespace {

// Turns the decoder's wide string into one number per wchar_t unit, so each row can state the
// expected code points as plain integers.
QVector<uint> codesOf(const std::wstring &text)
{
    QVector<uint> codes;
    for (wchar_t c : text)
        codes.append(uint(c));
    return codes;
}

} // namespace

class TestScmText : public QObject
{
    Q_OBJECT

private slots:
    void decodingReplacesIllFormedPieces_data();
    void decodingReplacesIllFormedPieces();
    void encodingRoundTripsAndReplacesNonCharacters();
};

void TestScmText::decodingReplacesIllFormedPieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVector<uint>>("codes");
    // U+FFFD, written once for each ill-formed piece; a piece ends at the first byte that cannot
    // continue the sequence started before it.
    const uint r = 0xFFFD;
    QTest::newRow("Chinese text") << QByteArray("\xe6\x9c\x8d\xe5\x8a\xa1")
                                  << QVector<uint> { 0x670D, 0x52A1 };
    QTest::newRow("four-byte character")
        << QByteArray("\xf0\x9f\x98\x80") << QVector<uint> { 0x1F600 };
    // The lead byte alone is one piece, and the parenthesis after it is still decoded as itself.
    QTest::newRow("lead byte without its continuation")
        << QByteArray("\xc3(") << QVector<uint> { r, '(' };
    QTest::newRow("stray continuation byte") << QByteArray("a\x80"
                                                           "b")
                                             << QVector<uint> { 'a', r, 'b' };
    // Bytes that can never start or continue a valid sequence at their place count singly, so the
    // overlong, surrogate, out-of-range and five-byte rows each give one replacement per byte.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QVector<uint> { r, r };
    QTest::newRow("overlong three-byte form")
        << QByteArray("\xe0\x80\xaf") << QVector<uint> { r, r, r };
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QVector<uint> { r, r, r };
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80") << QVector<uint> { r, r, r, r };
    // A valid beginning that the input ends before completing counts as one piece, so these two
    // bytes give a single replacement.
    QTest::newRow("cut short at the end") << QByteArray("\xe6\x97") << QVector<uint> { r };
    QTest::newRow("five-byte form")
        << QByteArray("\xf8\x88\x80\x80\x80") << QVector<uint> { r, r, r, r, r };
}

void TestScmText::decodingReplacesIllFormedPieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVector<uint>, codes);
    QCOMPARE(codesOf(scm::fromUtf8(bytes.toStdString())), codes);
}

void TestScmText::encodingRoundTripsAndReplacesNonCharacters()
{
    const std::wstring text = L"corvane-agent 服务 \U0001F600";
    // Encoding and then decoding returns the same text, including the character beyond the 16-bit
    // range, and the encoded bytes equal Qt's own UTF-8 encoding.
    QCOMPARE(scm::fromUtf8(scm::toUtf8(text.c_str())), text);
    QCOMPARE(QByteArray::fromStdString(scm::toUtf8(text.c_str())),
        QString::fromStdWString(text).toUtf8());
    // A lone surrogate and a value above U+10FFFF each become U+FFFD, whose three UTF-8 bytes
    // therefore appear twice after the 'a'; the final zero ends the array.
    const wchar_t lone[] = { L'a', wchar_t(0xD800), wchar_t(0x110000), 0 };
    QCOMPARE(QByteArray::fromStdString(scm::toUtf8(lone)), QByteArray("a\xef\xbf\xbd\xef\xbf\xbd"));
    // A null pointer yields an empty string rather than a failure.
    QCOMPARE(scm::toUtf8(nullptr), std::string());
}

QTEST_GUILESS_MAIN(TestScmText)
#include "tst_scmtext.moc"
