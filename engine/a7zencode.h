#pragma once

// Compresses one file into another in the stand-alone LZMA layout: 5 property bytes
// (5D 00 00 00 01: lc 3, lp 0, pb 2, 16 MiB dictionary), the input size as 8 little-endian
// bytes, then the LZMA stream without end marker. Both programs export it under this name.

#ifdef __cplusplus
extern "C" {
#endif

enum A7zResult
{
    A7zOk = 0,
    A7zDataError = 1,
    A7zMemoryError = 2,
    A7zParameterError = 5, // the encoder refused its settings
    A7zReadError = 8, // input not opened, a read failed, or its size changed while read
    A7zWriteError = 9, // output not created, or a write failed
    A7zFailed = 11, // any other encoder failure
    A7zThreadError = 12 // the match finder's threads could not be started
};

// inputPath and outputPath are NUL-terminated UTF-8 paths; the output is created or replaced.
// Returns an A7zResult (other codes of the encoder are passed on as they are); 0 only when
// the output is complete. A failure leaves what was written
// so far, and that never ends in a complete stream, so no decoder accepts it. Runs on the
// calling thread; calls on different threads are independent.
__attribute__((visibility("default"))) int a7zEncode(const char *inputPath, const char *outputPath);

#ifdef __cplusplus
}

// a7zEncode that also gives the system's error number of the failed read or write (0 when
// the failure was none of the system's, e.g. an input whose size changed).
int a7zEncodeFile(const char *inputPath, const char *outputPath, int &systemError);
#endif
