#include "filedigest.h"
#include "backupfileopen.h"
#include "filedescriptor.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr size_t kReadBufferSize = size_t(1) << 24;

struct DigestContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

bool fileDigest(const QString &filePath, const EVP_MD *algorithm, QString &digest)
{
    digest.clear();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return false;

    std::vector<unsigned char> buffer;
    try {
        buffer.assign(kReadBufferSize, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }

    // A plain open takes no lock, so the backup run may read or write the file meanwhile. A
    // link in place of the file is not followed.
    const FileDescriptor file(openRegularFileForReading(QFile::encodeName(filePath).constData()));
    if (file.get() < 0)
        return false;

    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got > 0) {
            if (EVP_DigestUpdate(context.get(), buffer.data(), size_t(got)) != 1)
                return false;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }

    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1)
        return false;
    digest = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex());
    return true;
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
