#pragma once

#include "LzFind.h"
#include "blockring.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// The bt4 match finder on two threads of its own, behind the SDK's IMatchFinder calls. The
// hash thread reads the input into the window, fills the hash heads and finds the short
// matches of the 2- and 3-byte heads, handing them and the 4-byte head on in blocks; the tree
// thread walks and updates the binary tree from that head and hands the match lists on in
// blocks; the encoder takes those.
// The match lists equal the single-thread finder's, so the stream is the same byte for byte.
//
// The window, hash heads and tree are those of the encoder's CMatchFinder: the hash thread
// owns the window and the heads, the tree thread the tree. A thread reading the window holds
// its use lock while it works on a block; the hash thread moves the window's contents only
// while holding both, so neither consumer ever sees it move.
//
// Owned by the encoder object; every public function runs on the encoder's thread.
class MatchFinderThreads
{
public:
    explicit MatchFinderThreads(CMatchFinder *base);
    ~MatchFinderThreads();
    MatchFinderThreads(const MatchFinderThreads &) = delete;
    MatchFinderThreads &operator=(const MatchFinderThreads &) = delete;

    // Allocates the tables (keeping those of an earlier call of the same sizes) and starts the
    // two threads, which wait for init(). Only 4 hash bytes are supported: SZ_ERROR_PARAM
    // otherwise, SZ_ERROR_MEM or SZ_ERROR_THREAD when allocation or a thread start fails.
    SRes create(UInt32 historySize, UInt32 keepAddBufferBefore, UInt32 matchMaxLen,
        UInt32 keepAddBufferAfter, ISzAlloc *alloc);
    // Frees what create() allocated; the threads must have ended.
    void freeTables(ISzAlloc *alloc);
    // Starts a stream from the base's input stream.
    void init();
    // Ends the threads. A read error met by the hash thread is in the base's result by then.
    void stop();

    UInt32 availableBytes();
    const Byte *current() const { return cur; }
    UInt32 getMatches(UInt32 *distances);
    void skip(UInt32 count);

    // Lets a test move the point at which positions are renumbered far below 4 GiB.
    static void setNormalizeLimitForTests(UInt32 limit);

private:
    struct HashBlock
    {
        uint64_t start = 0; // stream offset of its first position
        UInt32 count = 0;
        UInt32 avail = 0; // bytes of input from the first position on, when it was hashed
        UInt32 normalize = 0; // subtract this from the tree before the block, when not 0
        bool last = false;
        SRes error = SZ_OK;
        UInt32 *heads = nullptr; // per position: the 4-byte head and the short matches
    };
    struct TreeBlock
    {
        uint64_t start = 0;
        UInt32 count = 0;
        UInt32 avail = 0;
        bool last = false;
        SRes error = SZ_OK;
        UInt32 *words = nullptr; // per position: n, then n/2 pairs of length and distance
    };

    void hashThreadMain();
    void treeThreadMain();
    bool waitForStream();
    bool fillWindow(uint64_t position);
    void moveWindow(uint64_t position);
    void hashBlock(HashBlock &block, UInt32 firstPosition);
    UInt32 *treePosition(UInt32 *out, const Byte *data, const UInt32 *heads, UInt32 avail);
    bool nextTreeBlock();
    void joinThreads();
    void freeBlocks(ISzAlloc *alloc);

    CMatchFinder *const base;
    UInt32 historySize = 0;
    UInt32 matchMaxLen = 0;
    UInt32 lookAhead = 0; // bytes read past a block's end before it is hashed
    UInt32 keepBefore = 0; // bytes kept before the encoder's block when the window moves
    UInt32 treeBlockWords = 0;
    UInt32 *hashStorage = nullptr;
    UInt32 *treeStorage = nullptr;
    size_t hashStorageWords = 0;
    size_t treeStorageWords = 0;

    HashBlock hashBlocks[4];
    TreeBlock treeBlocks[4];
    BlockRing hashRing { 4 };
    BlockRing treeRing { 4 };

    std::mutex control;
    std::condition_variable controlChanged;
    bool streamStarted = false;
    bool quitting = false;
    std::thread hashThread;
    std::thread treeThread;

    // The window: windowStart changes only under both use locks.
    std::mutex encoderUse;
    std::mutex treeUse;
    uint64_t windowStart = 0;
    uint64_t encoderBlockStart = 0; // written under encoderUse

    // Hash thread only.
    uint64_t readEnd = 0;
    bool inputEnded = false;
    SRes inputError = SZ_OK;

    // Tree thread only.
    UInt32 treePos = 0;
    UInt32 cyclicPos = 0;
    UInt32 scratch[2 * 274 + 2];

    // Encoder thread only.
    TreeBlock *block = nullptr;
    bool holdingBlock = false;
    unsigned blockSlot = 0;
    UInt32 left = 0;
    UInt32 avail = 0;
    const UInt32 *words = nullptr;
    const Byte *cur = nullptr;
};
