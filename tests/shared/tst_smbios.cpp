/*
 * Feeds hand-built SMBIOS byte tables to SMBIOS::walkTable, readRawData and readTablesFrom and
 * checks the BIOS, system and baseboard fields they fill. The structure helper lays out one
 * structure with its header, formatted area and string set, and bytesFrom4 gives the formatted
 * bytes from offset 4, so each test states field values by offset. A table is a run of
 * concatenated structures, usually closed by endOfTable. Several cases cut lengths, string sets or
 * headers short to show that the walk stops and leaves fields empty, a seeded random run repeats
 * this over damaged tables, and one case reads the running machine's own table.
 */
#include "smbios.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A structure: type, formatted length, handle, the formatted bytes after the header (padded
// with zeros to the length), then the strings and the set's closing zero.
QByteArray structure(
    int type, int length, const QByteArray &formatted, const QList<QByteArray> &strings)
{
    // Example: structure(2, 8, bytesFrom4({ 1 }), { "Board" }) gives 02 08 01 00 01, three zero
    // bytes up to length 8, then Board, its zero and the set's closing zero.
    QByteArray bytes;
    bytes.append(static_cast<char>(type));
    bytes.append(static_cast<char>(length));
    bytes.append("\x01\x00", 2);
    bytes.append(formatted);
    if (bytes.size() < length)
        bytes.append(QByteArray(length - bytes.size(), '\0'));
    // Truncation also drops formatted bytes past the length; a length under 4 cuts into the header
    // itself, which the random test uses to make damaged headers.
    bytes.truncate(length);
    for (const QByteArray &text : strings)
        bytes.append(text).append('\0');
    // With no strings, this zero and the one below give the two zeros an empty set is made of.
    if (strings.isEmpty())
        bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

QByteArray endOfTable()
{
    // Type 127 with a bare four-byte header and an empty string set; the walker stops at it.
    return structure(127, 4, QByteArray(), {});
}

// Formatted bytes from offset 4 on.
QByteArray bytesFrom4(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

} // namespace

class TestSmbios : public QObject
{
    Q_OBJECT

private slots:
    void readsBiosSystemAndBaseboard();
    void shortStructuresLeaveLaterFieldsEmpty();
    void stringNumbersOutsideTheSetGiveEmptyText();
    void endMarkerStopsTheWalk();
    void emptyStringSetIsFollowedByTheNextStructure();
    void lyingTablesEndTheWalk_data();
    void lyingTablesEndTheWalk();
    void rawDataHeaderGivesTheVersion();
    void filesAreReadWithTheirEntryPoint();
    void randomBytesNeverReadOutOfBounds();
    void machineTableIsReadOrLeftEmpty();
};

void TestSmbios::readsBiosSystemAndBaseboard()
{
    // Offsets 4, 5 and 8 name strings 1 to 3 (vendor, version, release date), offsets 9 to 19 are
    // zero, and offsets 20 to 23 hold 2, 5, 1, 3, which the checks expect as biosRelease 0x20005
    // and ecFirmwareRelease 0x10003, major in the upper 16 bits.
    QByteArray bios = bytesFrom4({ 1, 2, 0, 0, 3 });
    bios.append(QByteArray(11, '\0'));
    bios.append(bytesFrom4({ 2, 5, 1, 3 }));
    // Strings 1 to 4 at offsets 4 to 7, UUID bytes 0xA0 to 0xAF at offsets 8 to 23, then offsets
    // 24 to 26; length 27 covers them all.
    QByteArray system = bytesFrom4({ 1, 2, 3, 4 });
    for (int i = 0; i < 16; ++i)
        system.append(static_cast<char>(0xA0 + i));
    system.append(bytesFrom4({ 0, 5, 6 })); // wake-up type, SKU, family
    // Strings 1 to 5 at offsets 4 to 8, zero at offset 9 and string 6 at offset 10, read as the
    // location in chassis; length 15 pads the rest with zeros.
    const QByteArray board = bytesFrom4({ 1, 2, 3, 4, 5, 0, 6 });

    SMBIOS smbios;
    smbios.walkTable(structure(0, 24, bios, { "Vendor", "1.0", "01/02/2023" })
        + structure(1, 27, system, { "Maker", "Product", "V1", "SN1", "SKU", "Family" })
        + structure(2, 15, board, { "BM", "BP", "BV", "BS", "Tag", "Slot" }) + endOfTable());
    QCOMPARE(smbios.biosVendor, QStringLiteral("Vendor"));
    QCOMPARE(smbios.biosVersion, QStringLiteral("1.0"));
    QCOMPARE(smbios.biosReleaseDate, QStringLiteral("01/02/2023"));
    QCOMPARE(smbios.biosRelease, 0x20005);
    QCOMPARE(smbios.ecFirmwareRelease, 0x10003);
    QCOMPARE(smbios.systemManufacturer, QStringLiteral("Maker"));
    QCOMPARE(smbios.systemProductName, QStringLiteral("Product"));
    QCOMPARE(smbios.systemVersion, QStringLiteral("V1"));
    QCOMPARE(smbios.systemSerialNumber, QStringLiteral("SN1"));
    QCOMPARE(static_cast<quint8>(smbios.systemUuid.at(0)), quint8(0xA0));
    QCOMPARE(static_cast<quint8>(smbios.systemUuid.at(15)), quint8(0xAF));
    QCOMPARE(smbios.systemSkuNumber, QStringLiteral("SKU"));
    QCOMPARE(smbios.systemFamily, QStringLiteral("Family"));
    QCOMPARE(smbios.baseboardManufacturer, QStringLiteral("BM"));
    QCOMPARE(smbios.baseboardAssetTag, QStringLiteral("Tag"));
    QCOMPARE(smbios.baseboardLocationInChassis, QStringLiteral("Slot"));
}

void TestSmbios::shortStructuresLeaveLaterFieldsEmpty()
{
    SMBIOS smbios;
    // BIOS length 18 ends before offsets 20 to 23 and system length 8 ends before the UUID at
    // offset 8, so those fields keep their initial values. The second type-1 structure names
    // string 0 for the manufacturer, so it replaces Maker with empty text.
    smbios.walkTable(structure(0, 18, bytesFrom4({ 1, 1, 0, 0, 1 }), { "V" })
        + structure(1, 8, bytesFrom4({ 1, 1, 1, 1 }), { "M" })
        + structure(1, 8, bytesFrom4({ 0, 1, 0, 0 }), { "Last" }) + endOfTable());
    QCOMPARE(smbios.biosVendor, QStringLiteral("V"));
    QCOMPARE(smbios.biosRelease, 0);
    QCOMPARE(smbios.ecFirmwareRelease, 0);
    QCOMPARE(smbios.systemUuid, QByteArray(16, '\0'));
    QVERIFY(smbios.systemSkuNumber.isEmpty() && smbios.systemFamily.isEmpty());
    // The last structure of a type wins.
    QCOMPARE(smbios.systemManufacturer, QString());
    QCOMPARE(smbios.systemProductName, QStringLiteral("Last"));
}

void TestSmbios::stringNumbersOutsideTheSetGiveEmptyText()
{
    // Two strings closed by a double zero, nine bytes in all.
    const QByteArray set("one\0two\0\0", 9);
    const auto *data = reinterpret_cast<const unsigned char *>(set.constData());
    // Number 0 means no string; a number past the last string also gives empty text.
    QCOMPARE(smbiosString(data, set.size(), 0), QString());
    QCOMPARE(smbiosString(data, set.size(), 1), QStringLiteral("one"));
    QCOMPARE(smbiosString(data, set.size(), 2), QStringLiteral("two"));
    QCOMPARE(smbiosString(data, set.size(), 3), QString());
    // A size of 2 ends inside "one" before its zero, so no string is returned.
    QCOMPARE(smbiosString(data, 2, 1), QString()); // cut inside the first string
    // An empty set holds no string 1.
    const QByteArray empty("\0\0", 2);
    QCOMPARE(
        smbiosString(reinterpret_cast<const unsigned char *>(empty.constData()), 2, 1), QString());
}

void TestSmbios::endMarkerStopsTheWalk()
{
    SMBIOS smbios;
    // The baseboard structure after the end marker would set the manufacturer if the walk went on.
    smbios.walkTable(endOfTable() + structure(2, 8, bytesFrom4({ 1 }), { "After" }));
    QVERIFY(smbios.baseboardManufacturer.isEmpty());
}

void TestSmbios::emptyStringSetIsFollowedByTheNextStructure()
{
    SMBIOS smbios;
    // The type-3 structure has no strings, so its set is just two zeros that the walk must step
    // over to reach the baseboard. No end marker follows, so the walk also stops at the end of the
    // bytes.
    smbios.walkTable(structure(3, 6, bytesFrom4({ 1, 1 }), {})
        + structure(2, 8, bytesFrom4({ 1 }), { "Board" }));
    QCOMPARE(smbios.baseboardManufacturer, QStringLiteral("Board"));
}

void TestSmbios::lyingTablesEndTheWalk_data()
{
    QTest::addColumn<QByteArray>("table");
    // Rows that put this valid baseboard after a damaged structure expect its strings never to
    // appear.
    const QByteArray board = structure(2, 8, bytesFrom4({ 1, 2 }), { "Board" });
    // Length 0xff claims far more bytes than the five present.
    QTest::newRow("length past the table") << QByteArray("\x02\xff\x01\x00\x01", 5);
    QTest::newRow("length below the header") << QByteArray("\x02\x01\x00\x00\x00\x00", 6) + board;
    QTest::newRow("zero length") << QByteArray(8, '\0') + board;
    // Length 8 fits, but the string set after it has no terminating zeros.
    QTest::newRow("string set without its end") << QByteArray("\x02\x08\x01\x00\x01\x02\x03\x04"
                                                              "abc",
        11);
    QTest::newRow("truncated inside the header") << QByteArray("\x01", 1);
    // String numbers 9 point past the single string, so every field must stay empty.
    QTest::newRow("string numbers past the set")
        << structure(2, 8, bytesFrom4({ 9, 9, 9, 9 }), { "Only" });
}

void TestSmbios::lyingTablesEndTheWalk()
{
    QFETCH(QByteArray, table);
    SMBIOS smbios;
    // A fresh copy holding just the row's bytes, as in the random test.
    smbios.walkTable(QByteArray(table.constData(), table.size()));
    // Nothing after the lie is trusted, and no garbage reaches a field.
    QVERIFY(smbios.baseboardManufacturer.isEmpty());
    QVERIFY(smbios.baseboardProduct.isEmpty());
}

void TestSmbios::rawDataHeaderGivesTheVersion()
{
    const QByteArray table = structure(2, 8, bytesFrom4({ 1 }), { "Board" }) + endOfTable();
    // Eight-byte header as laid out here: one byte, major 3, minor 4, revision 5, then the stated
    // table length as a little-endian 32-bit number.
    QByteArray raw("\x00\x03\x04\x05", 4);
    const quint32 stated = 4096; // more than there is: only the bytes present are walked
    // 4096 is 0x1000, so the bytes appended are 00 10 00 00.
    for (int i = 0; i < 4; ++i)
        raw.append(static_cast<char>((stated >> (8 * i)) & 0xFF));
    SMBIOS smbios;
    smbios.readRawData(raw + table);
    QCOMPARE(smbios.smbiosMajorVersion, 3);
    QCOMPARE(smbios.smbiosMinorVersion, 4);
    QCOMPARE(smbios.dmiRevision, 5);
    QCOMPARE(smbios.baseboardManufacturer, QStringLiteral("Board"));

    SMBIOS tooShort;
    // Two bytes are shorter than the header, so nothing is read and the version stays 0.
    tooShort.readRawData(QByteArray("\x00\x03", 2));
    QCOMPARE(tooShort.smbiosMajorVersion, 0);
}

void TestSmbios::filesAreReadWithTheirEntryPoint()
{
    // The table and entry point are written as files in a temporary folder so readTablesFrom can
    // be pointed at them instead of the firmware's.
    QTemporaryDir dir;
    const QString tablePath = dir.filePath(QStringLiteral("DMI"));
    const QString entryPath = dir.filePath(QStringLiteral("smbios_entry_point"));
    QFile table(tablePath);
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write(structure(1, 8, bytesFrom4({ 1 }), { "Maker" }) + endOfTable());
    table.close();
    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The test expects this entry point to give SMBIOS 3.2 and revision 1.
    entry.write(QByteArray("_SM3_\x00\x18\x03\x02\x01", 10) + QByteArray(14, '\0'));
    entry.close();

    SMBIOS smbios;
    QVERIFY(smbios.readTablesFrom(tablePath, entryPath));
    QCOMPARE(smbios.smbiosMajorVersion, 3);
    QCOMPARE(smbios.smbiosMinorVersion, 2);
    QCOMPARE(smbios.dmiRevision, 1);
    QCOMPARE(smbios.systemManufacturer, QStringLiteral("Maker"));

    SMBIOS missing;
    // A missing table file makes readTablesFrom fail and leaves the version at 0, even with a
    // valid entry point.
    QVERIFY(!missing.readTablesFrom(dir.filePath(QStringLiteral("none")), entryPath));
    QCOMPARE(missing.smbiosMajorVersion, 0);
    QByteArray buffer;
    int length = 0;
    // The test expects readWmiTable to report failure here as well.
    QVERIFY(!missing.readWmiTable(buffer, length));
}

void TestSmbios::randomBytesNeverReadOutOfBounds()
{
    // Tables built from the pieces a walker meets, in random order and with random damage;
    // run under the address sanitizer this catches any read outside the bytes.
    QRandomGenerator random(21);
    // Seeded with 21, so every run sees the same 3000 tables and a failure can be replayed.
    for (int round = 0; round < 3000; ++round) {
        QByteArray table;
        const int pieces = random.bounded(1, 6);
        for (int i = 0; i < pieces; ++i) {
            // About one piece in four is an end marker; the rest are types 0 to 2, whose fields
            // the walker reads.
            const int type = random.bounded(4) == 0 ? 127 : random.bounded(3);
            QByteArray formatted(30, '\0');
            // Values 0 to 7, read as string numbers, mean no string, one of the two strings, or a
            // number past the set.
            for (char &byte : formatted)
                byte = static_cast<char>(random.bounded(8));
            // Lengths 0 to 39 range from a cut header to past the 34 bytes built, which pads with
            // zeros.
            table += structure(type, random.bounded(0, 40), formatted, { "a", "bb" });
        }
        if (random.bounded(2))
            table.truncate(random.bounded(table.size() + 1));
        // One table in three gets one byte replaced at a random index wrapped by the modulo.
        if (random.bounded(3) == 0)
            table[random.bounded(table.size() + 1) % qMax(1, table.size())]
                = static_cast<char>(random.bounded(256));
        // A copy that ends exactly at the last byte, so a read past it is a heap overflow.
        const QByteArray exact(table.constData(), table.size());
        SMBIOS smbios;
        smbios.walkTable(exact);
        // The same bytes also go through readRawData, which takes the first eight as its header.
        smbios.readRawData(exact);
    }
}

// Machines without firmware tables (many virtual ones) leave the object as it was made.
void TestSmbios::machineTableIsReadOrLeftEmpty()
{
    QFile table(QStringLiteral("/sys/firmware/dmi/tables/DMI"));
    SMBIOS smbios;
    // readTables reads the running machine's tables; the file is opened separately only to choose
    // which checks apply.
    smbios.readTables();
    // A non-empty firmware table must give at least version 2.
    if (table.open(QIODevice::ReadOnly) && !table.readAll().isEmpty()) {
        QVERIFY(smbios.smbiosMajorVersion >= 2);
        return;
    }
    // Otherwise every field keeps the value it was constructed with.
    QCOMPARE(smbios.smbiosMajorVersion, 0);
    QCOMPARE(smbios.dmiRevision, 0);
    QVERIFY(smbios.biosVendor.isEmpty());
    QVERIFY(smbios.systemManufacturer.isEmpty());
    QVERIFY(smbios.baseboardProduct.isEmpty());
    QCOMPARE(smbios.systemUuid, QByteArray(16, '\0'));
}

QTEST_GUILESS_MAIN(TestSmbios)
#include "tst_smbios.moc"
