#pragma once

#include <QByteArray>
#include <QString>

// The settings file's encryption: base64 of AES-128-CBC over the UTF-8 JSON with PKCS#7
// padding; key and initial vector are both the first 16 bytes of the key text. All functions
// are pure and may run on any thread.

// "backup-cfg2.dat" in the program's folder.
QString configFilePath();

// The key text for a host name: sha1Hex(md5Hex(host name + one check character whose code is
// the low byte of the host name's UTF-8 CRC-32)). Never store, log or show it.
QString configFileKey(const QString &hostName);
// configFileKey of the local host name.
QString localConfigFileKey();

// Appends PKCS#7 padding: n bytes of value n, 1 <= n <= blockSize.
void pkcs7Pad(QByteArray &bytes, int blockSize);

// AES-128-CBC without padding of its own; input a whole number of 16-byte blocks and a key text
// of at least 16 UTF-8 bytes, otherwise false and out untouched. out gets the input's length.
bool aesCbcEncrypt(const QString &key, const QByteArray &input, QByteArray &out);
bool aesCbcDecrypt(const QString &key, const QByteArray &input, QByteArray &out);

// Plain text to the file's base64 text; false and out untouched when a step fails.
bool encryptConfigText(const QString &plain, const QString &key, QString &out);
// The file's base64 text back to plain text; false and out untouched for damaged or foreign
// text (bad base64, not whole blocks, nothing left after decryption).
bool decryptConfigText(const QString &text, const QString &key, QString &out);
