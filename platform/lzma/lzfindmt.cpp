// The C functions the SDK's encoder calls, over MatchFinderThreads. No exception may leave
// them: the caller is C.
#include "LzFindMt.h"
#include "matchfinderthreads.h"

#include <new>

namespace {

MatchFinderThreads *threadsOf(void *object)
{
    // Each IMatchFinder entry gets the CMatchFinderMt as its object, so its threads field must
    // already hold what MatchFinderMt_Create made.
    return static_cast<MatchFinderThreads *>(static_cast<CMatchFinderMt *>(object)->threads);
}

void init(void *object)
{
    threadsOf(object)->init();
}

Byte indexByte(void *object, Int32 index)
{
    // The index counts from the encoder's current position, not from the window's start.
    return threadsOf(object)->current()[index];
}

UInt32 availableBytes(void *object)
{
    return threadsOf(object)->availableBytes();
}

const Byte *currentPosition(void *object)
{
    return threadsOf(object)->current();
}

UInt32 matches(void *object, UInt32 *distances)
{
    return threadsOf(object)->getMatches(distances);
}

void skip(void *object, UInt32 count)
{
    threadsOf(object)->skip(count);
}

} // namespace

extern "C" {

void MatchFinderMt_Construct(CMatchFinderMt *p)
{
    p->MatchFinder = nullptr;
    p->threads = nullptr;
}

void MatchFinderMt_Destruct(CMatchFinderMt *p, ISzAlloc *alloc)
{
    if (MatchFinderThreads *threads = static_cast<MatchFinderThreads *>(p->threads)) {
        // The threads are joined first, because freeTables requires that no thread still uses the
        // tables.
        threads->stop();
        threads->freeTables(alloc);
        delete threads;
        p->threads = nullptr;
    }
}

SRes MatchFinderMt_Create(CMatchFinderMt *p, UInt32 historySize, UInt32 keepAddBufferBefore,
    UInt32 matchMaxLen, UInt32 keepAddBufferAfter, ISzAlloc *alloc)
{
    // The object is made once and kept across calls, which is how tables of the same sizes
    // survive; MatchFinder must be set before the first call.
    if (!p->threads)
        p->threads = new (std::nothrow) MatchFinderThreads(p->MatchFinder);
    if (!p->threads)
        return SZ_ERROR_MEM;
    // No exception may reach the C caller, so any that escapes create() is reported as a thread
    // failure.
    try {
        return static_cast<MatchFinderThreads *>(p->threads)
            ->create(historySize, keepAddBufferBefore, matchMaxLen, keepAddBufferAfter, alloc);
    } catch (...) {
        return SZ_ERROR_THREAD;
    }
}

void MatchFinderMt_CreateVTable(CMatchFinderMt *, IMatchFinder *vTable)
{
    vTable->Init = init;
    vTable->GetIndexByte = indexByte;
    vTable->GetNumAvailableBytes = availableBytes;
    vTable->GetPointerToCurrentPos = currentPosition;
    vTable->GetMatches = matches;
    vTable->Skip = skip;
}

void MatchFinderMt_ReleaseStream(CMatchFinderMt *p)
{
    // Only the threads end here; the tables and the object stay for the next Create.
    if (p->threads)
        static_cast<MatchFinderThreads *>(p->threads)->stop();
}

} // extern "C"
