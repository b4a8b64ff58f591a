/*
 * Pulls identity strings out of an SMBIOS table. readTablesFrom and readRawData obtain a table and
 * its version bytes, then hand the bare table to walkTable. walkTable steps from structure to
 * structure, wraps each in a bounds-checked Structure and passes types 0, 1 and 2 to their
 * parsers. The parsers read only through byteAt and stringAt, so a short structure yields empty
 * texts, and a later structure of the same type overwrites what an earlier one set.
 */
#include "smbios.h"

#include <QFile>

namespace {

const QString dmiTablePath = QStringLiteral("/sys/firmware/dmi/tables/DMI");
const QString dmiEntryPointPath = QStringLiteral("/sys/firmware/dmi/tables/smbios_entry_point");

constexpr int endOfTableType = 127;

} // namespace

// Walks the set string by string: with "A\0B\0\0" and n 2 it skips "A", stops at offset 3 and
// returns "B"; with n 3 it meets the closing zero at once and returns empty.
QString smbiosString(const unsigned char *set, int size, int n)
{
    // set[0] == 0 is a structure with no strings, whose set is just its two zero bytes.
    if (n <= 0 || !set || size <= 0 || set[0] == 0)
        return QString();
    int start = 0;
    for (int index = 1; start < size; ++index) {
        int end = start;
        while (end < size && set[end] != 0)
            ++end;
        if (end == size || end == start)
            return QString(); // unterminated, or the set's closing zero: no such string
        if (index == n) {
            return QString::fromLocal8Bit(reinterpret_cast<const char *>(set + start), end - start);
        }
        start = end + 1;
    }
    return QString();
}

int SMBIOS::Structure::byteAt(int offset) const
{
    // Checking both length and available keeps a read inside the stated area and inside the bytes
    // that exist.
    if (offset < 0 || offset >= length || offset >= available)
        return -1;
    return data[offset];
}

QString SMBIOS::Structure::stringAt(int offset) const
{
    const int number = byteAt(offset);
    return number < 0 ? QString() : smbiosString(strings, stringsSize, number);
}

SMBIOS::SMBIOS()
    : systemUuid(16, '\0')
{ }

SMBIOS::~SMBIOS() = default;

void SMBIOS::readTables()
{
    readTablesFrom(dmiTablePath, dmiEntryPointPath);
}

bool SMBIOS::readTablesFrom(const QString &tablePath, const QString &entryPointPath)
{
    QFile tableFile(tablePath);
    if (!tableFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray table = tableFile.readAll();
    if (table.isEmpty())
        return false;

    // The entry point is optional: when it is missing or unrecognised, the version fields stay as
    // they were and the table is still walked.
    QFile entryFile(entryPointPath);
    if (entryFile.open(QIODevice::ReadOnly)) {
        const QByteArray entry = entryFile.read(64);
        const auto byte = [&entry](int offset) {
            return offset < entry.size() ? static_cast<quint8>(entry.at(offset)) : 0;
        };
        // The two entry-point layouts put the version bytes at different offsets; bytes beyond
        // what was read count as 0.
        if (entry.startsWith("_SM3_")) {
            smbiosMajorVersion = byte(7);
            smbiosMinorVersion = byte(8);
            dmiRevision = byte(9);
        } else if (entry.startsWith("_SM_")) {
            smbiosMajorVersion = byte(6);
            smbiosMinorVersion = byte(7);
            dmiRevision = byte(0x1E); // BCD revision of the _DMI_ part
        }
    }
    walkTable(table);
    return true;
}

void SMBIOS::readRawData(const QByteArray &raw)
{
    if (raw.size() < 8)
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.constData());
    smbiosMajorVersion = bytes[1];
    smbiosMinorVersion = bytes[2];
    dmiRevision = bytes[3];
    // A stated length of 0x100 with 200 bytes after the header walks 200 bytes; a length of 50
    // walks 50 and ignores the rest.
    const quint32 stated = quint32(bytes[4]) | quint32(bytes[5]) << 8 | quint32(bytes[6]) << 16
        | quint32(bytes[7]) << 24;
    const quint32 present = static_cast<quint32>(raw.size() - 8);
    walkTable(raw.mid(8, static_cast<int>(qMin(stated, present))));
}

void SMBIOS::walkTable(const QByteArray &table)
{
    const auto *data = reinterpret_cast<const unsigned char *>(table.constData());
    const int size = table.size();
    int position = 0;
    while (size - position >= 2) {
        const unsigned char *start = data + position;
        const int type = start[0];
        const int length = start[1];
        // Type 127 with length 4 ends the table; anything after it is ignored.
        if (type == endOfTableType && length == 4)
            return;
        // A formatted area shorter than its own header, or one that runs off the table, means
        // the table lies; nothing after it can be trusted.
        if (length < 4 || length > size - position)
            return;

        // The string set runs up to the first two zero bytes after the formatted area.
        int terminator = position + length;
        // For example, length 24 followed by "A\0B\0\0" stops at offset 27, which gives
        // stringsSize 5 and puts the next structure at 29.
        while (terminator + 1 < size && !(data[terminator] == 0 && data[terminator + 1] == 0))
            ++terminator;
        // Without a double zero the set runs to the table's end; the structure is still parsed,
        // and then the walk stops.
        const bool terminated = terminator + 1 < size;

        Structure structure;
        structure.data = start;
        structure.length = length;
        structure.available = length;
        structure.strings = data + position + length;
        structure.stringsSize = (terminated ? terminator + 2 : size) - (position + length);

        switch (type) {
        case 0:
            parseBiosInfo(structure);
            break;
        case 1:
            parseSystemInfo(structure);
            break;
        case 2:
            parseBaseboardInfo(structure);
            break;
        default:
            break;
        }
        if (!terminated)
            return;
        position = terminator + 2;
    }
}

bool SMBIOS::readWmiTable(QByteArray &buffer, int &length)
{
    Q_UNUSED(buffer);
    Q_UNUSED(length);
    return false;
}

void SMBIOS::parseBiosInfo(const Structure &structure)
{
    biosVendor = structure.stringAt(4);
    biosVersion = structure.stringAt(5);
    biosReleaseDate = structure.stringAt(8);
    // The release bytes sit at offsets 20 to 23. Each pair packs as major << 16 | minor, so 2 and
    // 7 give 131079, and a missing byte leaves the earlier value.
    if (structure.length > 20) {
        const int major = structure.byteAt(20);
        const int minor = structure.byteAt(21);
        if (major >= 0 && minor >= 0)
            biosRelease = (major << 16) | minor;
        const int ecMajor = structure.byteAt(22);
        const int ecMinor = structure.byteAt(23);
        if (ecMajor >= 0 && ecMinor >= 0)
            ecFirmwareRelease = (ecMajor << 16) | ecMinor;
    }
}

void SMBIOS::parseSystemInfo(const Structure &structure)
{
    systemManufacturer = structure.stringAt(4);
    systemProductName = structure.stringAt(5);
    systemVersion = structure.stringAt(6);
    systemSerialNumber = structure.stringAt(7);
    // byteAt(23) succeeds only when all 16 UUID bytes, offsets 8 to 23, lie inside the structure
    // and the table.
    if (structure.length > 8 && structure.byteAt(23) >= 0)
        systemUuid = QByteArray(reinterpret_cast<const char *>(structure.data + 8), 16);
    if (structure.length > 25) {
        systemSkuNumber = structure.stringAt(25);
        systemFamily = structure.stringAt(26);
    }
}

void SMBIOS::parseBaseboardInfo(const Structure &structure)
{
    baseboardManufacturer = structure.stringAt(4);
    baseboardProduct = structure.stringAt(5);
    baseboardVersion = structure.stringAt(6);
    baseboardSerialNumber = structure.stringAt(7);
    baseboardAssetTag = structure.stringAt(8);
    if (structure.length > 8)
        baseboardLocationInChassis = structure.stringAt(10);
}
