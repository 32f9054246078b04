// geometry/traversal/BvhWalkImage.hpp: the links and packed leaves of a walk image (BvhWalkLine), shared by Bvh and QuadBvh.
#pragma once

#include "geometry/Bvh.hpp"
#include "platform/Memory.hpp"

#include <xmmintrin.h>

#include <stdexcept>
#include <vector>

namespace FW
{

// The links in a walk image's inner nodes: an inner child is the index of its first line; a leaf is
// LeafBit | line << 3 | (count - 1). A packed leaf holds the first count lanes (1 to 8) of its BvhLeafBlock, array by
// array: array a, lane k at f[a x count + k]. The lanes a block repeats are left out; they never win over lane 0.
// Past the last array there is room for one full-width load (4 lanes up to 4 triangles, 8 above), read and ignored.
namespace walkimage
{

constexpr S32 MaxLines = 1 << 28;

inline S32  packedWidth (S32 count)     { return (count <= 4) ? 4 : 8; }
inline S32  packedLines (S32 count)     { return ((BvhLeafBlock::NumArrays - 1) * count + packedWidth(count) + 15) / 16; }
inline S32  leafLink    (S32 line, S32 count) { return BvhNode::LeafBit | (line << 3) | (count - 1); }
inline bool isLeaf      (S32 link)      { return (link & BvhNode::LeafBit) != 0; }
inline S32  leafLine    (S32 link)      { return (link & 0x7FFFFFFF) >> 3; }
inline S32  leafCount   (S32 link)      { return (link & 7) + 1; }

// Starts fetching the first two lines at link (all of a pair node and the next, all of a quad node, the start of a
// leaf), without a branch on the kind, which would be guessed wrong as often as not. Always inlined: GCC takes a
// function that only prefetches for one without side effects and drops its calls.
__attribute__((always_inline)) inline void prefetch(const BvhWalkLine* image, S32 link)
{
    S32 leaf = link >> 31;  // all ones for a leaf
    const char* at = (const char*)(image + ((leafLine(link) & leaf) | (link & ~leaf)));
    _mm_prefetch(at, _MM_HINT_T0);
    _mm_prefetch(at + sizeof(BvhWalkLine), _MM_HINT_T0);
}

// Makes room for lines lines in all, asking for huge pages before any is touched: the walks jump about the whole
// image, and on small pages nearly every step of an incoherent ray would miss the TLB.
inline void reserveLines(BvhWalkImage& image, size_t lines)
{
    image.reserve(lines);
    platform::adviseHugePages(image.data(), image.capacity() * sizeof(BvhWalkLine));
}

// Appends n zeroed lines and returns the first; throws std::length_error past MaxLines.
inline S32 appendLines(BvhWalkImage& image, S32 n)
{
    size_t at = image.size();
    if (at + (size_t)n > (size_t)MaxLines)
        throw std::length_error("BvhWalkImage: tree too large for its links");
    image.resize(at + (size_t)n, BvhWalkLine{});
    return (S32)at;
}

// Appends the first count lanes of block (an empty leaf keeps its one all-zero lane) and returns the leaf's link.
inline S32 appendLeaf(BvhWalkImage& image, const BvhLeafBlock& block, S32 count)
{
    count = (count < 1) ? 1 : (count > 8) ? 8 : count;
    S32 line = appendLines(image, packedLines(count));
    F32* p = image[(size_t)line].f;
    for (int a = 0; a < BvhLeafBlock::NumArrays; a++)
        for (S32 k = 0; k < count; k++)
            p[a * count + k] = block.v[a][k];
    return leafLink(line, count);
}

} // namespace walkimage

} // namespace FW
