/* The match finder the SDK's encoder uses when it is built for threads: a hash thread fills
   the hash heads ahead of the encoder, a tree thread turns them into match lists, and both
   hand blocks on through bounded rings. The encoder calls these functions on its own thread;
   the two threads live from MatchFinderMt_Create to MatchFinderMt_ReleaseStream. */
#ifndef CORVANE_LZFINDMT_H
#define CORVANE_LZFINDMT_H

#include "LzFind.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CMatchFinderMt
{
  /* Set by the encoder: the window, hash heads and tree of the single-thread finder, whose
     tables this one uses. */
  CMatchFinder *MatchFinder;
  /* The threads and their blocks, 0 until created. */
  void *threads;
} CMatchFinderMt;

void MatchFinderMt_Construct(CMatchFinderMt *p);
void MatchFinderMt_Destruct(CMatchFinderMt *p, ISzAlloc *alloc);
/* Allocates the tables, or keeps those of an earlier call of the same sizes, and starts the
   two threads. SZ_ERROR_MEM or SZ_ERROR_THREAD on failure. */
SRes MatchFinderMt_Create(CMatchFinderMt *p, UInt32 historySize, UInt32 keepAddBufferBefore,
    UInt32 matchMaxLen, UInt32 keepAddBufferAfter, ISzAlloc *alloc);
void MatchFinderMt_CreateVTable(CMatchFinderMt *p, IMatchFinder *vTable);
/* Ends the two threads; the tables stay for the next stream. */
void MatchFinderMt_ReleaseStream(CMatchFinderMt *p);

#ifdef __cplusplus
}
#endif

#endif
