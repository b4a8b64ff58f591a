#include "treewalk.h"

#include <cstdint>
#include <cstring>

namespace {

inline uint64_t load64(const Byte *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The length of the common run of a and b from len on (the byte at len known equal or not),
// up to limit. Eight bytes a compare while eight are left, so nothing past limit is read.
inline UInt32 commonLength(const Byte *a, const Byte *b, UInt32 len, UInt32 limit)
{
    while (len + 8 <= limit) {
        const uint64_t diff = load64(a + len) ^ load64(b + len);
        if (diff != 0)
            return len + UInt32(__builtin_ctzll(diff) >> 3);
        len += 8;
    }
    while (len != limit && a[len] == b[len])
        ++len;
    return len;
}

} // namespace

UInt32 *treeWalk(UInt32 lenLimit, UInt32 curMatch, UInt32 pos, const Byte *data, CLzRef *son,
    UInt32 cyclicPos, UInt32 cycle, UInt32 cutValue, UInt32 *out, UInt32 maxLen)
{
    // The open links where the next node below and above the position goes, and how many
    // bytes every node on each side is known to share with it.
    CLzRef *below = son + 2 * size_t(cyclicPos);
    CLzRef *above = below + 1;
    UInt32 lenBelow = 0;
    UInt32 lenAbove = 0;
    for (; cutValue != 0; --cutValue) {
        const UInt32 delta = pos - curMatch;
        if (delta >= cycle)
            break;
        const UInt32 node = delta > cyclicPos ? cyclicPos - delta + cycle : cyclicPos - delta;
        CLzRef *const pair = son + 2 * size_t(node);
        const Byte *const match = data - delta;
        // Both subtrees sit in one line: start on either next node while the bytes compare,
        // so that the walk waits for memory once a step, not twice.
        const UInt32 left = pair[0];
        const UInt32 right = pair[1];
        prefetchNode(left, pos, data + lenAbove, son, cyclicPos, cycle);
        prefetchNode(right, pos, data + lenBelow, son, cyclicPos, cycle);
        UInt32 len = lenBelow < lenAbove ? lenBelow : lenAbove;
        if (match[len] == data[len]) {
            len = commonLength(match, data, len + 1, lenLimit);
            if (len > maxLen) {
                maxLen = len;
                out[0] = len;
                out[1] = delta - 1;
                out += 2;
            }
            if (len == lenLimit) {
                // The same bytes as far as we look: the position takes the node's place.
                *below = left;
                *above = right;
                return out;
            }
        }
        if (match[len] < data[len]) {
            *below = curMatch;
            below = pair + 1;
            curMatch = right;
            lenBelow = len;
        } else {
            *above = curMatch;
            above = pair;
            curMatch = left;
            lenAbove = len;
        }
    }
    *below = 0;
    *above = 0;
    return out;
}
