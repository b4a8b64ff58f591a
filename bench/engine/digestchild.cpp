// The digest side of bench_digest: one whole-file digest through the engine's digest code (the
// part of fileDigestMd5 and fileDigestSha256 below their Qt path conversion), in a process
// that loads no more than openssl dgst does on the other side.
//
//   bench_digestchild md5|sha256 FILE [BLOCK_KIB]   prints the digest; exit code 1 when it
//   failed. BLOCK_KIB reads in blocks of that many KiB instead of the engine's own.

#include "filedigestcore.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const size_t block
        = argc == 4 ? size_t(std::strtoul(argv[3], nullptr, 10)) << 10 : kDigestReadBlockSize;
    std::string digest;
    const bool ok = fileDigestHex(
        argv[2], std::strcmp(argv[1], "md5") == 0 ? EVP_md5() : EVP_sha256(), digest, block);
    std::printf("%s\n", digest.c_str());
    return ok ? 0 : 1;
}
