#include "a7zencode.h"
#include "backupfileopen.h"
#include "compressionslots.h"
#include "filedescriptor.h"

#include <lzma/LzmaEnc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 13;

constexpr size_t kHugePage = size_t(2) << 20;

void *allocate(void *, size_t size)
{
    return size == 0 ? nullptr : std::malloc(size);
}

// The tree and hash heads are read at random all over (about 160 MiB): on 4 KiB pages nearly
// every step of the match search misses the TLB. Blocks of a few huge pages or more are
// aligned to them and asked to be backed by them; where the kernel says no, they are ordinary
// memory.
void *allocateLarge(void *, size_t size)
{
    if (size == 0)
        return nullptr;
    if (size < 4 * kHugePage)
        return std::malloc(size);
    void *address = nullptr;
    if (::posix_memalign(&address, kHugePage, size) != 0)
        return nullptr;
    ::madvise(address, size, MADV_HUGEPAGE);
    return address;
}

void release(void *, void *address)
{
    std::free(address);
}

// The SDK's two allocators: small objects from malloc; the window (25 MiB) and the tables from
// posix_memalign through allocateLarge, which leaves the match-finder threads' buffers of a few
// MiB to malloc. All go back through free, and the service's mmap threshold hands the large
// blocks back to the system then.
ISzAlloc ordinaryAlloc = { allocate, release };
ISzAlloc largeBlockAlloc = { allocateLarge, release };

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

// The input as the SDK reads it, on the match finder's hash thread. The encoder does not
// check the size that went into the header, so the bytes read are counted here: a file that
// grew or shrank since then fails the stream with a read error.
struct InputStream
{
    ISeqInStream vtable;
    int fd;
    uint64_t expected;
    uint64_t total;
    // The encoder still ends the stream after a failed read, as if the input ended there;
    // once this is set the output takes nothing more, so what is left never decodes.
    std::atomic<bool> failed;
    std::atomic<int> systemError;
};

SRes failRead(InputStream *input, int systemError)
{
    input->systemError.store(systemError);
    input->failed.store(true);
    return SZ_ERROR_READ;
}

SRes readInput(void *object, void *buffer, size_t *size)
{
    InputStream *input = static_cast<InputStream *>(object);
    ssize_t got;
    do
        got = ::read(input->fd, buffer, *size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return failRead(input, errno);
    input->total += uint64_t(got);
    if (got == 0 ? input->total != input->expected : input->total > input->expected)
        return failRead(input, 0);
    *size = size_t(got);
    return SZ_OK;
}

struct OutputStream
{
    ISeqOutStream vtable;
    int fd;
    const std::atomic<bool> *inputFailed;
    int systemError;
};

// A short count tells the encoder the write failed.
size_t writeOutput(void *object, const void *data, size_t size)
{
    OutputStream *output = static_cast<OutputStream *>(object);
    if (output->inputFailed->load())
        return 0;
    if (writeAll(output->fd, static_cast<const uint8_t *>(data), size))
        return size;
    output->systemError = errno;
    return 0;
}

// Encoders kept between files: an encoder's window, hash heads, tree and match-finder buffers
// (about 190 MiB at these settings) are then faulted in once, not once per file. The idle ones
// are kept only up to the number of compressions the service runs at once, so a run that waits
// for a slot between its files holds none, and the memory stays bounded by the slots.
class EncoderPool
{
public:
    ~EncoderPool()
    {
        for (CLzmaEncHandle handle : idle)
            destroy(handle);
    }

    CLzmaEncHandle take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                CLzmaEncHandle handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return LzmaEnc_Create(&ordinaryAlloc);
    }

    // An encoder whose stream failed is not reused: whatever state it was left in is not
    // carried to the next file.
    void give(CLzmaEncHandle handle, bool reusable)
    {
        if (reusable) {
            std::lock_guard<std::mutex> lock(mutex);
            if (int(idle.size()) < CompressionSlots::shared().capacity()) {
                idle.push_back(handle);
                return;
            }
        }
        destroy(handle);
    }

private:
    static void destroy(CLzmaEncHandle handle)
    {
        LzmaEnc_Destroy(handle, &ordinaryAlloc, &largeBlockAlloc);
    }

    std::mutex mutex;
    std::vector<CLzmaEncHandle> idle;
};

EncoderPool &encoderPool()
{
    static EncoderPool pool;
    return pool;
}

int encodeFile(CLzmaEncHandle encoder, int input, int output, int &systemError)
{
    struct stat status;
    if (::fstat(input, &status) != 0) {
        systemError = errno;
        return A7zReadError;
    }
    const uint64_t inputSize = uint64_t(status.st_size);

    // The SDK's defaults, level 5: 16 MiB dictionary, lc 3, lp 0, pb 2, normal mode with 32
    // fast bytes, bt4 with 32 cycles, no end marker, the match finder on two threads.
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    SRes res = LzmaEnc_SetProps(encoder, &props);
    if (res != SZ_OK)
        return res;

    uint8_t header[kHeaderSize];
    SizeT propertySize = LZMA_PROPS_SIZE;
    res = LzmaEnc_WriteProperties(encoder, header, &propertySize);
    if (res != SZ_OK)
        return res;
    for (int i = 0; i < 8; ++i)
        header[5 + i] = uint8_t(inputSize >> (8 * i));
    if (!writeAll(output, header, kHeaderSize)) {
        systemError = errno;
        return A7zWriteError;
    }

    InputStream in = { { readInput }, input, inputSize, 0, { false }, { 0 } };
    OutputStream out = { { writeOutput }, output, &in.failed, 0 };
    res = LzmaEnc_Encode(
        encoder, &out.vtable, &in.vtable, nullptr, &ordinaryAlloc, &largeBlockAlloc);
    // The refused writes after a failed read would otherwise read as a write error.
    if (in.failed.load()) {
        systemError = in.systemError.load();
        return A7zReadError;
    }
    systemError = out.systemError;
    return res;
}

} // namespace

int a7zEncode(const char *inputPath, const char *outputPath)
{
    int unused = 0;
    return a7zEncodeFile(inputPath, outputPath, unused);
}

int a7zEncodeFile(const char *inputPath, const char *outputPath, int &systemError)
{
    systemError = 0;
    if (!inputPath)
        return A7zReadError;
    // Plain opens take no lock: a digest thread reads the same input meanwhile. Neither
    // follows a link, and the output, a full copy of a database, is readable by its owner only.
    const FileDescriptor input(openRegularFileForReading(inputPath));
    if (!input.isOpen()) {
        systemError = errno;
        return A7zReadError;
    }
    if (!outputPath)
        return A7zWriteError;
    FileDescriptor output(createPrivateFile(outputPath));
    if (!output.isOpen()) {
        systemError = errno;
        return A7zWriteError;
    }

    int result;
    if (CLzmaEncHandle encoder = encoderPool().take()) {
        result = encodeFile(encoder, input.get(), output.get(), systemError);
        encoderPool().give(encoder, result == A7zOk);
    } else {
        result = A7zMemoryError;
    }
    // A failed close may be the first report of a failed write.
    if (::close(output.release()) != 0 && result == A7zOk) {
        systemError = errno;
        result = A7zWriteError;
    }
    return result;
}
