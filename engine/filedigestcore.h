#pragma once

#include <openssl/types.h>

#include <string>

// The whole-file digest behind fileDigestMd5 and fileDigestSha256, free of Qt so that a
// process needing nothing else (a benchmark's child) does not load it. Any thread.

// Digest of the file at path (bytes as on disk) by algorithm, as lower-case hex digits.
// False, with hex left empty, when the file cannot be opened, is no regular file, or a read
// fails part way.
bool fileDigestHex(const char *path, const EVP_MD *algorithm, std::string &hex);
