/*
 * Derives the per-host key text and encrypts the settings text with it. encryptConfigText pads the
 * UTF-8 bytes to whole 16-byte blocks, runs them through aesCbc and base64-encodes the result, and
 * decryptConfigText takes the same steps backwards. OpenSSL's own padding stays off, so pkcs7Pad
 * and decryptConfigText handle the blocks.
 */
#include "configcipher.h"

#include "base64text.h"
#include "crc32.h"
#include "digesttext.h"
#include "programpaths.h"

#include <QHostInfo>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int aesBlockSize = 16;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

bool aesCbc(bool encrypt, const QString &key, const QByteArray &input, QByteArray &out)
{
    const QByteArray keyBytes = key.toUtf8();
    // Only the first 16 key bytes are used, once as the key and again as the initial vector; the
    // 40-character hex text from configFileKey passes this check.
    if (keyBytes.size() < aesBlockSize || input.size() % aesBlockSize != 0)
        return false;
    const auto *keyAndIv = reinterpret_cast<const unsigned char *>(keyBytes.constData());
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    // With padding off the output is as long as the input, which the length check after the final
    // step requires.
    if (!context
        || EVP_CipherInit_ex(
               context.get(), EVP_aes_128_cbc(), nullptr, keyAndIv, keyAndIv, encrypt ? 1 : 0)
            != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;
    QByteArray result(input.size(), '\0');
    auto *target = reinterpret_cast<unsigned char *>(result.data());
    int written = 0;
    int finalWritten = 0;
    if (!input.isEmpty()
        && EVP_CipherUpdate(context.get(), target, &written,
               reinterpret_cast<const unsigned char *>(input.constData()), input.size())
            != 1)
        return false;
    if (EVP_CipherFinal_ex(context.get(), target + written, &finalWritten) != 1
        || written + finalWritten != input.size())
        return false;
    out = result;
    return true;
}

} // namespace

QString configFilePath()
{
    return QStringLiteral("%1/backup-cfg2.dat").arg(moduleDirPath());
}

QString configFileKey(const QString &hostName)
{
    const quint32 crc = crc32(hostName.toUtf8());
    // The check character's code is 0 to 255: a CRC whose low byte is 0x41 appends 'A'.
    const QString checked = hostName + QChar(static_cast<ushort>(crc & 0xFFu));
    return sha1Hex(md5Hex(checked));
}

QString localConfigFileKey()
{
    return configFileKey(QHostInfo::localHostName());
}

void pkcs7Pad(QByteArray &bytes, int blockSize)
{
    if (blockSize < 1 || blockSize > 255)
        return;
    // n is never 0: 3 bytes get 13 bytes of value 13, and a full 16 bytes get a whole extra block
    // of sixteen 16s, so the last byte always holds the count to strip.
    const int n = blockSize - bytes.size() % blockSize;
    bytes.append(QByteArray(n, static_cast<char>(n)));
}

bool aesCbcEncrypt(const QString &key, const QByteArray &input, QByteArray &out)
{
    return aesCbc(true, key, input, out);
}

bool aesCbcDecrypt(const QString &key, const QByteArray &input, QByteArray &out)
{
    return aesCbc(false, key, input, out);
}

bool encryptConfigText(const QString &plain, const QString &key, QString &out)
{
    QByteArray bytes = plain.toUtf8();
    pkcs7Pad(bytes, aesBlockSize);
    QByteArray cipher;
    if (!aesCbcEncrypt(key, bytes, cipher))
        return false;
    const QString text = base64Encode(cipher.constData(), cipher.size(), false);
    if (text.isEmpty())
        return false;
    out = text;
    return true;
}

bool decryptConfigText(const QString &text, const QString &key, QString &out)
{
    QByteArray cipher;
    const int length = base64Decode(text.toUtf8(), cipher);
    if (length <= 0 || length % aesBlockSize != 0)
        return false;
    QByteArray plain;
    if (!aesCbcDecrypt(key, cipher, plain))
        return false;
    // The plain text ends at its first zero byte, if there is one. Then a last byte of 1 to 16
    // that is no larger than the text is read as the padding count, and that many bytes are cut.
    const int zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    if (plain.isEmpty())
        return false;
    const int n = static_cast<quint8>(plain.back());
    if (n >= 1 && n <= aesBlockSize && n <= plain.size())
        plain.chop(n);
    out = QString::fromUtf8(plain);
    return true;
}
