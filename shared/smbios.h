#pragma once

#include <QByteArray>
#include <QString>

// Identity texts of the BIOS, the system and the baseboard from the machine's SMBIOS table.
// The engine makes one at start-up, before other threads exist, and keeps it to the end;
// nothing reads it afterwards. Reads never fail: what cannot be read stays empty.
class SMBIOS
{
public:
    SMBIOS();
    virtual ~SMBIOS();

    // Reads /sys/firmware/dmi/tables/DMI, with the version from smbios_entry_point beside it.
    void readTables();
    // The same from other files; false (and nothing changed) when the table cannot be read.
    bool readTablesFrom(const QString &tablePath, const QString &entryPointPath);
    // Firmware-interface form: calling method, major, minor, DMI revision, 32-bit little-endian
    // table length, then the table. A length beyond the bytes given walks only those bytes.
    void readRawData(const QByteArray &raw);
    // Walks the structures of a bare table. Any bytes whatsoever are safe: every read stays
    // inside the structure and the table, and the walk always moves forward.
    void walkTable(const QByteArray &table);
    // There is no WMI on this platform; always false, buffer and length untouched.
    bool readWmiTable(QByteArray &buffer, int &length);

    qint32 smbiosMajorVersion = 0;
    qint32 smbiosMinorVersion = 0;
    qint32 dmiRevision = 0;
    QString biosVendor;
    QString biosVersion;
    QString biosReleaseDate;
    qint32 biosRelease = 0;
    qint32 ecFirmwareRelease = 0;
    QString systemManufacturer;
    QString systemProductName;
    QString systemVersion;
    QString systemSerialNumber;
    QByteArray systemUuid; // 16 bytes, zero until read
    QString systemSkuNumber;
    QString systemFamily;
    QString baseboardManufacturer;
    QString baseboardProduct;
    QString baseboardVersion;
    QString baseboardSerialNumber;
    QString baseboardAssetTag;
    QString baseboardLocationInChassis;

    // One structure inside a table: its formatted area and its string set, both clipped to the
    // table, so a structure whose length lies cannot reach past the bytes that exist.
    struct Structure
    {
        const unsigned char *data = nullptr;
        int length = 0; // formatted length as the structure states it
        int available = 0; // bytes of the formatted area inside the table
        const unsigned char *strings = nullptr;
        int stringsSize = 0;

        // The byte at offset, or -1 when it lies outside the structure or the table.
        int byteAt(int offset) const;
        // The string that the byte at offset numbers; empty when either is out of reach.
        QString stringAt(int offset) const;
    };

    void parseBiosInfo(const Structure &structure);
    void parseSystemInfo(const Structure &structure);
    void parseBaseboardInfo(const Structure &structure);
};

// The n-th (from 1) zero-terminated string of a string set of size bytes; empty for n 0, an
// empty set, a set with fewer strings, or a string that runs past the set.
QString smbiosString(const unsigned char *set, int size, int n);
