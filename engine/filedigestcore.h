#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>

// The whole-file digest behind fileDigestMd5 and fileDigestSha256, free of Qt so that a
// process needing nothing else (a benchmark's child) does not load it. Any thread.

// The read block of a whole-file digest (bench_digest measures the others it could be).
extern const size_t kDigestReadBlockSize;

// Digest of the file at path (bytes as on disk) by algorithm, as lower-case hex digits, read in
// blocks of readBlockSize bytes (at least 1). False, with hex left empty, when the file cannot
// be opened, is no regular file, a read fails part way, or the block cannot be allocated.
bool fileDigestHex(const char *path, const EVP_MD *algorithm, std::string &hex,
    size_t readBlockSize = kDigestReadBlockSize);
