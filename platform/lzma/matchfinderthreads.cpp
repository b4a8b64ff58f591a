#include "matchfinderthreads.h"

#include "LzHash.h"
#include "treewalk.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

constexpr UInt32 kHashBlockPositions = UInt32(1) << 15;
constexpr unsigned kSlots = 4;
constexpr UInt32 kLongestMatch = 273;
// Positions the hash thread may be ahead of the encoder's block: every slot of both rings
// filled, one more block in hand.
constexpr UInt32 kMostAhead = (2 * kSlots + 1) * kHashBlockPositions;
constexpr UInt32 kReadSize = UInt32(1) << 20;
constexpr UInt32 kNormalizeStep = 1024;
// Per position in a hash block: the 4-byte head, the short matches' word count and length
// (count | length << kShortLengthShift), and up to two pairs of length and distance.
constexpr UInt32 kHashWords = 6;
constexpr UInt32 kShortLengthShift = 4;
constexpr UInt32 kShortCountMask = (UInt32(1) << kShortLengthShift) - 1;

std::atomic<UInt32> normalizeLimit { 0xFFFFFFFFu - 2 * kHashBlockPositions };

} // namespace

void MatchFinderThreads::setNormalizeLimitForTests(UInt32 limit)
{
    normalizeLimit.store(limit);
}

MatchFinderThreads::MatchFinderThreads(CMatchFinder *base)
    : base(base)
{ }

MatchFinderThreads::~MatchFinderThreads()
{
    stop();
}

SRes MatchFinderThreads::create(UInt32 historySize, UInt32 keepAddBufferBefore,
    UInt32 matchMaxLen, UInt32 keepAddBufferAfter, ISzAlloc *alloc)
{
    stop();
    // Memory input (directInput) is not supported: the hash thread reads the input stream.
    if (base->numHashBytes != 4 || !base->btMode || base->directInput
        || matchMaxLen > kLongestMatch || matchMaxLen < 4)
        return SZ_ERROR_PARAM;
    this->historySize = historySize;
    this->matchMaxLen = matchMaxLen;
    lookAhead = matchMaxLen + keepAddBufferAfter;
    keepBefore = historySize + keepAddBufferBefore + 64;
    // The window holds what the encoder may look back on, the positions in the rings and one
    // block with what is read past it. Tables of the same sizes are kept from the last call.
    if (!MatchFinder_Create(base, historySize, keepAddBufferBefore + kMostAhead + 64,
            matchMaxLen, keepAddBufferAfter + kHashBlockPositions, alloc))
        return SZ_ERROR_MEM;

    // A tree block ends early rather than risk the longest possible list of a position.
    treeBlockWords = std::max<UInt32>(UInt32(1) << 18, 4 * (2 * matchMaxLen + 1));
    const size_t hashWords = size_t(kSlots) * kHashBlockPositions * kHashWords;
    const size_t treeWords = size_t(kSlots) * treeBlockWords;
    if (hashStorageWords != hashWords || treeStorageWords != treeWords) {
        freeBlocks(alloc);
        hashStorage = static_cast<UInt32 *>(alloc->Alloc(alloc, hashWords * sizeof(UInt32)));
        treeStorage = static_cast<UInt32 *>(alloc->Alloc(alloc, treeWords * sizeof(UInt32)));
        if (!hashStorage || !treeStorage) {
            freeTables(alloc);
            return SZ_ERROR_MEM;
        }
        hashStorageWords = hashWords;
        treeStorageWords = treeWords;
    }
    for (unsigned i = 0; i < kSlots; ++i) {
        hashBlocks[i].heads = hashStorage + size_t(i) * kHashBlockPositions * kHashWords;
        treeBlocks[i].words = treeStorage + size_t(i) * treeBlockWords;
    }

    hashRing.reset();
    treeRing.reset();
    {
        std::lock_guard<std::mutex> guard(control);
        streamStarted = false;
        quitting = false;
    }
    try {
        hashThread = std::thread([this] { hashThreadMain(); });
        treeThread = std::thread([this] { treeThreadMain(); });
    } catch (const std::system_error &) {
        joinThreads();
        return SZ_ERROR_THREAD;
    }
    return SZ_OK;
}

void MatchFinderThreads::freeTables(ISzAlloc *alloc)
{
    freeBlocks(alloc);
    MatchFinder_Free(base, alloc);
}

void MatchFinderThreads::freeBlocks(ISzAlloc *alloc)
{
    alloc->Free(alloc, hashStorage);
    alloc->Free(alloc, treeStorage);
    hashStorage = nullptr;
    treeStorage = nullptr;
    hashStorageWords = 0;
    treeStorageWords = 0;
}

void MatchFinderThreads::init()
{
    // The encoder reads this after the stream; the threads report through their blocks.
    base->result = SZ_OK;
    block = nullptr;
    holdingBlock = false;
    left = 0;
    avail = 0;
    words = nullptr;
    cur = base->bufferBase;
    encoderBlockStart = 0;
    windowStart = 0;
    std::lock_guard<std::mutex> guard(control);
    streamStarted = true;
    controlChanged.notify_all();
}

void MatchFinderThreads::stop()
{
    if (holdingBlock) {
        encoderUse.unlock();
        holdingBlock = false;
    }
    joinThreads();
    block = nullptr;
    left = 0;
    avail = 0;
}

void MatchFinderThreads::joinThreads()
{
    {
        std::lock_guard<std::mutex> guard(control);
        quitting = true;
        controlChanged.notify_all();
    }
    hashRing.stop();
    treeRing.stop();
    if (hashThread.joinable())
        hashThread.join();
    if (treeThread.joinable())
        treeThread.join();
}

bool MatchFinderThreads::waitForStream()
{
    std::unique_lock<std::mutex> guard(control);
    controlChanged.wait(guard, [this] { return streamStarted || quitting; });
    return !quitting;
}

// ---- hash thread

void MatchFinderThreads::hashThreadMain()
{
    if (!waitForStream())
        return;
    std::fill(base->hash, base->hash + base->hashSizeSum, CLzRef(0));
    readEnd = 0;
    inputEnded = false;
    inputError = SZ_OK;
    uint64_t position = 0;
    // As in the single-thread finder, positions start one cycle in, so that an empty head (0)
    // is always too far back.
    UInt32 framePosition = base->cyclicBufferSize;
    for (;;) {
        const bool more = fillWindow(position);
        const uint64_t have = readEnd - position;
        UInt32 count = kHashBlockPositions;
        if (!more && have < count)
            count = UInt32(have);
        unsigned slot;
        if (!hashRing.waitFree(slot))
            return;
        HashBlock &next = hashBlocks[slot];
        next.start = position;
        next.count = count;
        next.avail = UInt32(std::min<uint64_t>(have, 0xFFFFFFFFu));
        next.last = !more && have == count;
        next.error = next.last ? inputError : SZ_OK;
        next.normalize = 0;
        if (framePosition > normalizeLimit.load(std::memory_order_relaxed)) {
            next.normalize = (framePosition - historySize - 1) & ~(kNormalizeStep - 1);
            MatchFinder_Normalize3(next.normalize, base->hash, base->hashSizeSum);
            framePosition -= next.normalize;
        }
        hashBlock(next, framePosition);
        hashRing.publish();
        if (next.last)
            return;
        position += count;
        framePosition += count;
    }
}

// Reads until a whole block and its look-ahead are in the window; false once the input has
// ended (or failed) short of that, leaving readEnd at its end.
bool MatchFinderThreads::fillWindow(uint64_t position)
{
    const uint64_t wanted = position + kHashBlockPositions + lookAhead;
    while (readEnd < wanted) {
        if (inputEnded || inputError != SZ_OK)
            return false;
        if (windowStart + base->blockSize < wanted)
            moveWindow(position);
        const uint64_t room = windowStart + base->blockSize - readEnd;
        if (room == 0) {
            // The window is sized so that this cannot happen; an empty read would pass for
            // the input's end.
            inputError = SZ_ERROR_FAIL;
            return false;
        }
        size_t size = size_t(std::min<uint64_t>(room, kReadSize));
        const SRes res = base->stream->Read(base->stream, base->bufferBase + (readEnd - windowStart), &size);
        if (res != SZ_OK)
            inputError = res;
        else if (size == 0)
            inputEnded = true;
        else
            readEnd += size;
    }
    return true;
}

// Drops what no thread can look back on any more. The encoder's block is the oldest anyone
// works on, and the tree thread's lookback from its own position is never longer.
void MatchFinderThreads::moveWindow(uint64_t position)
{
    std::lock_guard<std::mutex> encoderGuard(encoderUse);
    std::lock_guard<std::mutex> treeGuard(treeUse);
    uint64_t keepFrom = std::min(encoderBlockStart, position);
    keepFrom = keepFrom > keepBefore ? keepFrom - keepBefore : 0;
    if (keepFrom <= windowStart)
        return;
    std::memmove(base->bufferBase, base->bufferBase + (keepFrom - windowStart),
        size_t(readEnd - keepFrom));
    windowStart = keepFrom;
}

// Enters each position in the three hash heads and does the cheap part of its search here,
// off the tree thread: the matches the 2- and 3-byte heads give, as the single-thread bt4
// finds them.
void MatchFinderThreads::hashBlock(HashBlock &next, UInt32 framePosition)
{
    const UInt32 *crc = base->crc;
    CLzRef *hash = base->hash;
    const UInt32 hashMask = base->hashMask;
    const UInt32 cycle = base->cyclicBufferSize;
    const Byte *data = base->bufferBase + (next.start - windowStart);
    UInt32 *out = next.heads;
    for (UInt32 i = 0; i < next.count; ++i, ++data, out += kHashWords) {
        // Positions with fewer than 4 bytes left are not entered, as in the single-thread
        // finder.
        const UInt32 bytesLeft = next.avail - i;
        if (bytesLeft < 4)
            continue;
        const UInt32 temp = crc[data[0]] ^ data[1];
        const UInt32 hash2 = temp & (kHash2Size - 1);
        const UInt32 hash3 = (temp ^ (UInt32(data[2]) << 8)) & (kHash3Size - 1);
        const UInt32 hash4 = (temp ^ (UInt32(data[2]) << 8) ^ (crc[data[3]] << 5)) & hashMask;
        const UInt32 pos = framePosition + i;
        UInt32 delta2 = pos - hash[hash2];
        const UInt32 delta3 = pos - hash[kFix3HashSize + hash3];
        out[0] = hash[kFix4HashSize + hash4];
        hash[hash2] = pos;
        hash[kFix3HashSize + hash3] = pos;
        hash[kFix4HashSize + hash4] = pos;

        UInt32 *const distances = out + 2;
        UInt32 maxLen = 1;
        UInt32 offset = 0;
        if (delta2 < cycle && *(data - delta2) == *data) {
            distances[0] = maxLen = 2;
            distances[1] = delta2 - 1;
            offset = 2;
        }
        if (delta2 != delta3 && delta3 < cycle && *(data - delta3) == *data) {
            maxLen = 3;
            distances[offset + 1] = delta3 - 1;
            offset += 2;
            delta2 = delta3;
        }
        if (offset != 0) {
            const UInt32 lenLimit = std::min(matchMaxLen, bytesLeft);
            for (; maxLen != lenLimit; ++maxLen)
                if (data[std::ptrdiff_t(maxLen) - std::ptrdiff_t(delta2)] != data[maxLen])
                    break;
            distances[offset - 2] = maxLen;
        }
        out[1] = offset | maxLen << kShortLengthShift;
    }
}

// ---- tree thread

void MatchFinderThreads::treeThreadMain()
{
    if (!waitForStream())
        return;
    treePos = base->cyclicBufferSize;
    cyclicPos = 0;
    const UInt32 mostWords = 2 * matchMaxLen + 1;
    const UInt32 cycle = base->cyclicBufferSize;
    for (;;) {
        unsigned hashSlot;
        if (!hashRing.waitFilled(hashSlot))
            return;
        const HashBlock &in = hashBlocks[hashSlot];
        if (in.normalize != 0) {
            MatchFinder_Normalize3(in.normalize, base->son, base->numSons);
            treePos -= in.normalize;
        }
        UInt32 done = 0;
        do {
            unsigned treeSlot;
            if (!treeRing.waitFree(treeSlot))
                return;
            TreeBlock &out = treeBlocks[treeSlot];
            out.start = in.start + done;
            out.avail = in.avail - done;
            out.count = 0;
            UInt32 *word = out.words;
            UInt32 *const wordsEnd = out.words + treeBlockWords;
            {
                std::lock_guard<std::mutex> guard(treeUse);
                const Byte *data = base->bufferBase + (out.start - windowStart);
                const UInt32 *heads = in.heads + size_t(done) * kHashWords;
                while (done < in.count && wordsEnd - word >= std::ptrdiff_t(mostWords)) {
                    // The walk of the next position starts on a node far back: ask for it now.
                    if (done + 1 < in.count)
                        prefetchNode(heads[kHashWords], treePos + 1, data + 1, base->son,
                            cyclicPos + 1 == cycle ? 0 : cyclicPos + 1, cycle);
                    word = treePosition(word, data, heads, in.avail - done);
                    ++data;
                    heads += kHashWords;
                    ++done;
                    ++out.count;
                }
            }
            out.last = in.last && done == in.count;
            out.error = out.last ? in.error : SZ_OK;
            treeRing.publish();
        } while (done < in.count);
        // Once released, the slot may at once hold the hash thread's next block.
        const bool last = in.last;
        hashRing.release();
        if (last)
            return;
    }
}

// The tree part of the bt4 search of one position, after the short matches the hash thread
// found. The tree is updated the same way whether or not the encoder later skips the
// position.
UInt32 *MatchFinderThreads::treePosition(
    UInt32 *out, const Byte *data, const UInt32 *heads, UInt32 bytesLeft)
{
    const UInt32 pos = treePos;
    const UInt32 cyclic = cyclicPos;
    ++treePos;
    cyclicPos = cyclicPos + 1 == base->cyclicBufferSize ? 0 : cyclicPos + 1;
    const UInt32 lenLimit = std::min(matchMaxLen, bytesLeft);
    if (lenLimit < 4) {
        *out = 0;
        return out + 1;
    }
    UInt32 *const distances = out + 1;
    const UInt32 curMatch = heads[0];
    const UInt32 offset = heads[1] & kShortCountMask;
    UInt32 maxLen = heads[1] >> kShortLengthShift;
    for (UInt32 i = 0; i < offset; ++i)
        distances[i] = heads[2 + i];
    if (offset != 0 && maxLen == lenLimit) {
        // Only the tree update: a search that keeps no list ends where a skip would.
        treeWalk(lenLimit, curMatch, pos, data, base->son, cyclic, base->cyclicBufferSize,
            base->cutValue, scratch, 0);
        *out = offset;
        return distances + offset;
    }
    if (maxLen < 3)
        maxLen = 3;
    UInt32 *const end = treeWalk(lenLimit, curMatch, pos, data, base->son, cyclic,
        base->cyclicBufferSize, base->cutValue, distances + offset, maxLen);
    *out = UInt32(end - distances);
    return end;
}

// ---- encoder thread

// Gives back the block in hand and takes the next; false at the end of the stream.
bool MatchFinderThreads::nextTreeBlock()
{
    if (block && block->last)
        return false;
    if (holdingBlock) {
        encoderUse.unlock();
        holdingBlock = false;
        treeRing.release();
    }
    if (!treeRing.waitFilled(blockSlot)) {
        block = nullptr;
        base->result = SZ_ERROR_THREAD;
        return false;
    }
    encoderUse.lock();
    holdingBlock = true;
    block = &treeBlocks[blockSlot];
    encoderBlockStart = block->start;
    left = block->count;
    avail = block->avail;
    words = block->words;
    cur = base->bufferBase + (block->start - windowStart);
    if (block->last && block->error != SZ_OK)
        base->result = block->error;
    return true;
}

UInt32 MatchFinderThreads::availableBytes()
{
    while (left == 0)
        if (!nextTreeBlock())
            return 0;
    return avail;
}

UInt32 MatchFinderThreads::getMatches(UInt32 *distances)
{
    if (left == 0 && availableBytes() == 0)
        return 0;
    const UInt32 n = *words++;
    std::memcpy(distances, words, n * sizeof(UInt32));
    words += n;
    --left;
    --avail;
    ++cur;
    return n;
}

void MatchFinderThreads::skip(UInt32 count)
{
    while (count > 0) {
        if (left == 0 && availableBytes() == 0)
            return;
        const UInt32 step = std::min(count, left);
        for (UInt32 i = 0; i < step; ++i)
            words += 1 + *words;
        left -= step;
        avail -= step;
        cur += step;
        count -= step;
    }
}
