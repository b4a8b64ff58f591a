/*
 * Qt front ends of fileDigestHex. The path is turned into its on-disk bytes with
 * QFile::encodeName, and the hex text is copied into digest, which ends up empty whenever the
 * digest fails.
 */
#include "filedigest.h"
#include "filedigestcore.h"

#include <QFile>

#include <openssl/evp.h>

namespace {

bool fileDigest(const QString &filePath, const EVP_MD *algorithm, QString &digest)
{
    std::string hex;
    const bool done = fileDigestHex(QFile::encodeName(filePath).constData(), algorithm, hex);
    digest = QString::fromLatin1(hex.data(), int(hex.size()));
    return done;
}

} // namespace

bool fileDigestMd5(const QString &filePath, QString &digest)
{
    return fileDigest(filePath, EVP_md5(), digest);
}

bool fileDigestSha256(const QString &filePath, QString &digest)
{
    return fileDigest(filePath, EVP_sha256(), digest);
}
