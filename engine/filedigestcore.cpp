#include "filedigestcore.h"
#include "backupfileopen.h"
#include "filedescriptor.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>

// The kernel copies each block out of the page cache before the digest reads it: a block that
// stays in the processor's cache while the digest runs over it is read twice from there, one
// that does not is read twice from memory (1 MiB cost a third more than openssl dgst here).
// 64 KiB stays in the cache and still makes the read calls cost nothing beside the digest.
const size_t kDigestReadBlockSize = size_t(64) << 10;

namespace {

struct DigestContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

bool fileDigestHex(
    const char *path, const EVP_MD *algorithm, std::string &hex, size_t readBlockSize)
{
    hex.clear();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return false;

    // Not zero-filled: every byte the digest sees was read into it first.
    if (readBlockSize == 0)
        return false;
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[readBlockSize]);
    if (!buffer)
        return false;

    // A plain open takes no lock, so the backup run may read or write the file meanwhile. A
    // link in place of the file is not followed.
    const FileDescriptor file(openRegularFileForReading(path));
    if (file.get() < 0)
        return false;

    // The whole file is read once from start to end; telling the kernel lets it read ahead.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.get(), readBlockSize);
        if (got > 0) {
            if (EVP_DigestUpdate(context.get(), buffer.get(), size_t(got)) != 1)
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
    static const char digits[] = "0123456789abcdef";
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[value[i] >> 4];
        hex += digits[value[i] & 15];
    }
    return true;
}
