// base/Hash.cpp: the byte hash behind every string-keyed table.
#include "base/Hash.hpp"

#include <cstring>

namespace FW
{

namespace
{

// Folds a block into three 32-bit accumulators, twelve bytes a round, mixing after each round and
// once more after the tail, and returns the third. The byte and word versions must change
// together, since both give the same result for the same block.
inline U32 loadWord(const U8* p)
{
    U32 w;
    // Copied rather than dereferenced because p may have any alignment.
    memcpy(&w, p, 4); // little-endian on every target of the framework
    return w;
}

} // namespace

U32 hashBytes(const void* ptr, S32 size)
{
    const U8* p = (const U8*)ptr;
    U32 a = 0x9E3779B9u;
    U32 b = 0x9E3779B9u;
    U32 c = 0x9E3779B9u;
    S32 left = (size > 0) ? size : 0;

    for (; left >= 12; left -= 12, p += 12)
    {
        a += loadWord(p);
        b += loadWord(p + 4);
        c += loadWord(p + 8);
        hashMix(a, b, c);
    }

    // The tail: c takes its bytes at bits 0, 8 and 16, unlike lookup2's length-first layout.
    switch (left)
    {
    // Each case falls into those below: 6 leftover bytes put p[5] and p[4] into b, then p[3] to
    // p[0] into a.
    case 11: c += (U32)p[10] << 16; [[fallthrough]];
    case 10: c += (U32)p[9] << 8;   [[fallthrough]];
    case 9:  c += (U32)p[8];        [[fallthrough]];
    case 8:  b += (U32)p[7] << 24;  [[fallthrough]];
    case 7:  b += (U32)p[6] << 16;  [[fallthrough]];
    case 6:  b += (U32)p[5] << 8;   [[fallthrough]];
    case 5:  b += (U32)p[4];        [[fallthrough]];
    case 4:  a += (U32)p[3] << 24;  [[fallthrough]];
    case 3:  a += (U32)p[2] << 16;  [[fallthrough]];
    case 2:  a += (U32)p[1] << 8;   [[fallthrough]];
    case 1:  a += (U32)p[0];        [[fallthrough]];
    default: break;
    }
    // Adds the tail length (0 to 11), not the full size, so tails differing only in trailing zero
    // bytes enter the mix differently.
    c += (U32)left;
    hashMix(a, b, c);
    return c;
}

U32 hashWords(const void* ptr, S32 size)
{
    FW_ASSERT(((uintptr_t)ptr & 3) == 0 && (size & 3) == 0 && "hashWords needs a 4-aligned block of whole words");
    const U32* p = (const U32*)ptr;
    U32 a = 0x9E3779B9u;
    U32 b = 0x9E3779B9u;
    U32 c = 0x9E3779B9u;
    S32 left = (size > 0) ? size / 4 : 0;

    for (; left >= 3; left -= 3, p += 3)
    {
        a += p[0];
        b += p[1];
        c += p[2];
        hashMix(a, b, c);
    }
    if (left >= 1) a += p[0];
    if (left >= 2) b += p[1];
    // In bytes, to match hashBytes: size 20 is 5 words, one round leaves 2, and c gains 8.
    c += (U32)left * 4;
    hashMix(a, b, c);
    return c;
}

} // namespace FW
