#include "a7zencode.h"
#include "backupfileopen.h"
#include "filedescriptor.h"

#include <lzma.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kReadSize = size_t(1) << 24;
constexpr size_t kWriteSize = size_t(1) << 20;
constexpr size_t kHeaderSize = 13;

bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

ssize_t readSome(int fd, uint8_t *data, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int resultOf(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END:
        return A7zOk;
    case LZMA_DATA_ERROR:
        return A7zDataError;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
        return A7zMemoryError;
    case LZMA_OPTIONS_ERROR:
        return A7zParameterError;
    default:
        return A7zFailed;
    }
}

// Level 5 with every value pinned, so a change of liblzma's presets cannot change the
// property bytes. The struct is zeroed first: the preset call leaves ext_flags alone, and
// anything there is refused by the encoder.
void setEncoderOptions(lzma_options_lzma &options, uint64_t inputSize)
{
    std::memset(&options, 0, sizeof options);
    lzma_lzma_preset(&options, 5);
    options.dict_size = uint32_t(1) << 24;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_NORMAL;
    options.nice_len = 32;
    options.mf = LZMA_MF_BT4;
    options.depth = 32;
    // No end marker: the size in the header ends the stream, as in the SDK's layout.
    options.ext_flags = 0;
    lzma_set_ext_size(options, inputSize);
}

struct StreamEnd
{
    void operator()(lzma_stream *stream) const { lzma_end(stream); }
};

// Feeds the whole input to the encoder and writes what it yields. The encoder does not
// check the size it was given, so the bytes read are counted here: a file that grew or
// shrank since its size went into the header fails before the stream is finished.
int encodeStream(lzma_stream &stream, int input, uint64_t inputSize, int output)
{
    std::unique_ptr<uint8_t[]> inBuffer(new (std::nothrow) uint8_t[kReadSize]);
    std::unique_ptr<uint8_t[]> outBuffer(new (std::nothrow) uint8_t[kWriteSize]);
    if (!inBuffer || !outBuffer)
        return A7zMemoryError;

    uint64_t readTotal = 0;
    lzma_action action = LZMA_RUN;
    stream.next_out = outBuffer.get();
    stream.avail_out = kWriteSize;
    for (;;) {
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            const ssize_t got = readSome(input, inBuffer.get(), kReadSize);
            if (got < 0)
                return A7zReadError;
            if (got == 0) {
                if (readTotal != inputSize)
                    return A7zReadError;
                action = LZMA_FINISH;
            } else {
                readTotal += uint64_t(got);
                if (readTotal > inputSize)
                    return A7zReadError;
                stream.next_in = inBuffer.get();
                stream.avail_in = size_t(got);
            }
        }

        const lzma_ret ret = lzma_code(&stream, action);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END)
            return resultOf(ret);
        if (stream.avail_out == 0 || ret == LZMA_STREAM_END) {
            if (!writeAll(output, outBuffer.get(), kWriteSize - stream.avail_out))
                return A7zWriteError;
            stream.next_out = outBuffer.get();
            stream.avail_out = kWriteSize;
        }
        if (ret == LZMA_STREAM_END)
            return A7zOk;
    }
}

int encodeFile(int input, int output)
{
    struct stat status;
    if (::fstat(input, &status) != 0)
        return A7zReadError;
    const uint64_t inputSize = uint64_t(status.st_size);

    lzma_options_lzma options;
    setEncoderOptions(options, inputSize);
    lzma_filter filters[2] = { { LZMA_FILTER_LZMA1EXT, &options }, { LZMA_VLI_UNKNOWN, nullptr } };

    uint8_t header[kHeaderSize];
    uint32_t propertySize = 0;
    if (lzma_properties_size(&propertySize, &filters[0]) != LZMA_OK || propertySize != 5)
        return A7zParameterError;
    lzma_ret ret = lzma_properties_encode(&filters[0], header);
    if (ret != LZMA_OK)
        return resultOf(ret);
    for (int i = 0; i < 8; ++i)
        header[5 + i] = uint8_t(inputSize >> (8 * i));

    lzma_stream stream = LZMA_STREAM_INIT;
    ret = lzma_raw_encoder(&stream, filters);
    if (ret != LZMA_OK)
        return ret == LZMA_OPTIONS_ERROR ? A7zParameterError : A7zMemoryError;
    const std::unique_ptr<lzma_stream, StreamEnd> streamOwner(&stream);

    if (!writeAll(output, header, kHeaderSize))
        return A7zWriteError;
    return encodeStream(stream, input, inputSize, output);
}

} // namespace

int a7zEncode(const char *inputPath, const char *outputPath)
{
    if (!inputPath)
        return A7zReadError;
    // Plain opens take no lock: a digest thread reads the same input meanwhile. Neither
    // follows a link, and the output, a full copy of a database, is readable by its owner only.
    const FileDescriptor input(openRegularFileForReading(inputPath));
    if (!input.isOpen())
        return A7zReadError;
    if (!outputPath)
        return A7zWriteError;
    FileDescriptor output(createPrivateFile(outputPath));
    if (!output.isOpen())
        return A7zWriteError;

    int result;
    try {
        result = encodeFile(input.get(), output.get());
    } catch (const std::bad_alloc &) {
        result = A7zMemoryError;
    }
    // A failed close may be the first report of a failed write.
    if (::close(output.release()) != 0 && result == A7zOk)
        result = A7zWriteError;
    return result;
}
