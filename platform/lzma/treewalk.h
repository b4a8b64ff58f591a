#pragma once

#include "LzFind.h"

// The bt4 finder's binary tree search of one position: enters the position at pos (its
// bytes at data, its node at cyclicPos of the cyclic buffer of son) into the tree whose root
// was curMatch, and lists on the way the matches longer than maxLen, each as length and
// distance - 1, from out on. Visits at most cutValue nodes and none cycle or more positions
// back; stops at the first match of lenLimit bytes, whose node it replaces. Returns the end
// of the list.
//
// The node of a position is its pair of subtrees in son: [0] the positions whose bytes sort
// below its own, [1] those above. 0 is the empty tree (positions start one cycle in).
UInt32 *treeWalk(UInt32 lenLimit, UInt32 curMatch, UInt32 pos, const Byte *data, CLzRef *son,
    UInt32 cyclicPos, UInt32 cycle, UInt32 cutValue, UInt32 *out, UInt32 maxLen);

// Brings in the node of position match and the bytes treeWalk will compare first there (at
// data, shifted back to match) ahead of the step that reads them.
inline void prefetchNode(
    UInt32 match, UInt32 pos, const Byte *data, const CLzRef *son, UInt32 cyclicPos, UInt32 cycle)
{
    const UInt32 delta = pos - match;
    if (delta >= cycle)
        return;
    const UInt32 node = delta > cyclicPos ? cyclicPos - delta + cycle : cyclicPos - delta;
    __builtin_prefetch(son + 2 * size_t(node));
    __builtin_prefetch(data - delta);
}
