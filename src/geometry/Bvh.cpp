// geometry/Bvh.cpp: the four builds of the CPU BVH, Morton codes, the leaf blocks, and the checked file form.
#include "geometry/Bvh.hpp"

#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "geometry/BinIndex.hpp"
#include "geometry/ChunkedSort.hpp"
#include "geometry/SplitBvh.hpp"
#include "geometry/traversal/BvhWalkImage.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <numeric>

namespace FW
{

// [SECTION] Helpers
// [SECTION] Morton codes
// [SECTION] Builds
// [SECTION] File form

// [SECTION] Helpers

namespace
{

// Builds a binary tree of boxes over a triangle list, from the top down, from Morton order or from
// a SplitBvh, and saves and reloads it. A node stores only where its range in triangleIndices
// starts; rangeEnds derives the end, which works because the two children are adjacent, come after
// their parent and split its range in order. Leaves refer to blocks of eight triangle lanes. Each
// constructor finishes with makeWalkImage, which packs nodes and blocks into the form for
// traversal, so later changes to the nodes would not show there.
constexpr F32 Big = 3.4028235e38f;
constexpr S32 SahBins = 12;
constexpr S32 MaxLeafSize = 8;

// An inverted box, so the first box grown into it replaces both corners.
AABB emptyBox(void)
{
    AABB b;
    b.min = Vec3f(Big, Big, Big);
    b.max = Vec3f(-Big, -Big, -Big);
    return b;
}

// The full surface of the box: sides 1, 2 and 3 give 2 * ((2 + 3) * 1 + 2 * 3) = 22.
F32 area(const AABB& b)
{
    Vec3f e = b.max - b.min;
    return 2.0f * ((e.y + e.z) * e.x + e.y * e.z);
}

// A coordinate in the float range: NaN becomes 0, infinities the largest floats, so that keys stay ordered.
F32 tame(F32 v) { return (v != v) ? 0.0f : clamp(v, -Big, Big); }

// Tames each coordinate before comparing, so a NaN vertex cannot make the box's bounds depend on
// the order of the comparisons.
AABB cornerBox(const BvhTriangle& t)
{
    AABB b;
    for (int k = 0; k < 3; k++)
    {
        F32 a = tame(t.vertices[0].p[k]), c = tame(t.vertices[1].p[k]), d = tame(t.vertices[2].p[k]);
        b.min[k] = min(a, c, d);
        b.max[k] = max(a, c, d);
    }
    return b;
}

// The vertex mean the SAH and Morton builds use.
Vec3f vertexMean(const BvhTriangle& t)
{
    Vec3f c = (t.vertices[0].p + t.vertices[1].p + t.vertices[2].p) * 0.33333334f;
    return Vec3f(tame(c.x), tame(c.y), tame(c.z));
}

// A node still to be processed, with the exclusive end of its range; the start is already in the
// node's first field.
struct RangeEntry
{
    S32 node;
    S32 end;
};

} // namespace

// Positions f to e - 1 refer to triangles through triangleIndices, and m_boxes is indexed by
// triangle, not by position. The top-down build fills m_boxes for its own duration; at other times
// each box is made from the vertices.
AABB Bvh::rangeBox(S32 f, S32 e) const
{
    AABB b = emptyBox();
    for (S32 i = f; i < e; i++)
    {
        S32 t = triangleIndices[(size_t)i];
        b.grow(m_boxes.empty() ? cornerBox((*triangles)[(size_t)t]) : m_boxes[(size_t)t]);
    }
    return b;
}

// The link is taken before the block is appended, so it is the index the new block gets.
void Bvh::makeLeaf(BvhNode& node, S32 f, S32 e)
{
    node.child = (S32)leafBlocks.size() | BvhNode::LeafBit;
    fillBlock(leafBlocks.emplace_back(), f, e);
}

void Bvh::fillBlock(BvhLeafBlock& block, S32 f, S32 e) const
{
    S32 count = e - f;
    FW_ASSERT(count >= 0 && count <= MaxLeafSize && "a leaf covers at most 8 triangles");
    block = BvhLeafBlock();
    if (count == 0)
        return;
    for (S32 k = 0; k < 8; k++)
    {
        // Lanes past the count repeat the first triangle: with 3 triangles, lanes 3 to 7 copy lane
        // 0. A hit in such a lane is only a repeat of lane 0's, and no lane is left unset.
        const BvhTriangle& t = (*triangles)[(size_t)triangleIndices[(size_t)(f + (k < count ? k : 0))]];
        const Mat3f& m = t.worldToLocal;
        block.v[BvhLeafBlock::M00][k] = m(0, 0);
        block.v[BvhLeafBlock::M10][k] = m(1, 0);
        block.v[BvhLeafBlock::M20][k] = m(2, 0);
        block.v[BvhLeafBlock::M01][k] = m(0, 1);
        block.v[BvhLeafBlock::M11][k] = m(1, 1);
        block.v[BvhLeafBlock::M21][k] = m(2, 1);
        block.v[BvhLeafBlock::M02][k] = m(0, 2);
        block.v[BvhLeafBlock::M12][k] = m(1, 2);
        block.v[BvhLeafBlock::M22][k] = m(2, 2);
        block.v[BvhLeafBlock::OffsetX][k] = t.worldToLocalOffset.x;
        block.v[BvhLeafBlock::OffsetY][k] = t.worldToLocalOffset.y;
        block.v[BvhLeafBlock::OffsetZ][k] = t.worldToLocalOffset.z;
    }
}

std::vector<S32> Bvh::rangeEnds(void) const
{
    std::vector<S32> ends(nodes.size(), 0);
    if (nodes.empty())
        return ends;
    // The root covers the whole index list. If it has 20 entries and children 1 and 2, and node 2
    // starts at 12, then node 1 ends at 12 and node 2 at 20.
    ends[0] = (S32)triangleIndices.size();
    // Children always follow their parent, so one pass in index order sees every parent first.
    for (size_t i = 0; i < nodes.size(); i++)
        if (!nodes[i].isLeaf())
        {
            size_t c = (size_t)nodes[i].child;
            ends[c] = nodes[c + 1].first;
            ends[c + 1] = ends[i];
        }
    return ends;
}

F64 Bvh::sahCost(void) const
{
    if (nodes.empty())
        return 0.0;
    std::vector<S32> ends = rangeEnds();
    F64 rootArea = area(nodes[0].box);
    // A flat-to-a-line, point-sized or NaN root box cannot be divided by, so the cost falls back
    // to testing every entry.
    if (!(rootArea > 0.0))
        return (F64)triangleIndices.size();
    F64 cost = 0.0;
    for (size_t i = 0; i < nodes.size(); i++)
    {
        F64 a = area(nodes[i].box) / rootArea;
        cost += nodes[i].isLeaf() ? a * (F64)(ends[i] - nodes[i].first) : a;
    }
    return cost;
}

// The root counts as level 0. One forward pass is enough because a parent's level is set before
// its children are reached.
void Bvh::measureDepth(void)
{
    m_depth = 0;
    if (nodes.empty())
        return;
    std::vector<S32> level(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); i++)
    {
        m_depth = max(m_depth, level[i]);
        if (!nodes[i].isLeaf())
            level[(size_t)nodes[i].child] = level[(size_t)nodes[i].child + 1] = level[i] + 1;
    }
}

// [SECTION] Morton codes

U32 mortonCode(F32 x, F32 y, F32 z)
{
    auto spread = [](F32 c)
    {
        F32 s = c * 1024.0f;
        // The limit keeps the result to 10 bits: a coordinate of 1.0 gives 1024 and is cut to
        // 1023.
        U32 v = (s > 0.0f) ? (U32)min(s, 1023.0f) : 0u; // NaN and negatives give 0
        // The four steps move the bits apart until two zero bits separate neighbours: binary 11
        // becomes 1001.
        v = (v * 0x00010001u) & 0xFF0000FFu;
        v = (v * 0x00000101u) & 0x0F00F00Fu;
        v = (v * 0x00000011u) & 0xC30C30C3u;
        v = (v * 0x00000005u) & 0x49249249u;
        return v;
    };
    // Interleaves the axes with x in the highest bit of each group of three: cell (3, 0, 1) gives
    // 9 * 4 + 0 + 1 = 37.
    return spread(x) * 4 + spread(y) * 2 + spread(z);
}

// Scales each vertex mean into the box around all triangles, takes its code and sorts. Each pair
// keeps the triangle's index, so the order can be carried back to the triangles.
std::vector<std::pair<U32, S32>> computeMortonCodes(const std::vector<BvhTriangle>& triangles)
{
    AABB scene = emptyBox();
    for (const BvhTriangle& t : triangles)
        scene.grow(cornerBox(t));
    Vec3f inv;
    for (int k = 0; k < 3; k++)
    {
        F32 ext = scene.max[k] - scene.min[k];
        inv[k] = (ext > 0.0f && std::isfinite(ext)) ? 1.0f / ext : 0.0f; // a flat axis gives coordinate 0, never 0 x inf
    }
    std::vector<std::pair<U32, S32>> pairs(triangles.size());
    for (size_t i = 0; i < triangles.size(); i++)
    {
        Vec3f c = vertexMean(triangles[i]);
        Vec3f n = (c - scene.min) * inv;
        pairs[i] = std::make_pair(mortonCode(n.x, n.y, n.z), (S32)i);
    }
    sortMortonCodesMultithreaded(pairs);
    return pairs;
}

// Pairs compare by code and then by triangle index, so equal codes have one fixed order.
void sortMortonCodesMultithreaded(std::vector<std::pair<U32, S32>>& pairs)
{
    chunkedStableSort(pairs.begin(), pairs.end(), std::less<std::pair<U32, S32>>());
}

// Returns the last position of the left part in the range [f, e), whose codes must already be
// sorted. The cut falls where the highest bit that differs between the first and last code
// changes.
S32 findSplit(const std::vector<std::pair<U32, S32>>& pairs, S32 f, S32 e)
{
    FW_ASSERT(f < e && "findSplit needs a non-empty range");
    U32 first = pairs[(size_t)f].first, last = pairs[(size_t)e - 1].first;
    // Equal codes have no differing bit to cut at, so the range is halved.
    if (first == last)
        return (f + e) / 2;
    // The number of leading bits that the whole sorted range has in common. The codes differ here,
    // which matters because __builtin_clz is undefined for 0.
    S32 common = __builtin_clz(first ^ last);
    // Binary search for the last code that shares more leading bits with the first than the last
    // code does. For codes 1, 2, 4, 5 the first and last share 29 bits; 2 shares 30 and 4 shares
    // 29, so the result is position 1.
    S32 result = f, lo = f, hi = e - 1;
    while (lo <= hi)
    {
        S32 mid = lo + (hi - lo) / 2;
        U32 code = pairs[(size_t)mid].first;
        // An equal code would give __builtin_clz a 0, so its 32 shared bits are stated directly.
        S32 shared = (code == first) ? 32 : __builtin_clz(code ^ first);
        if (shared > common)
        {
            result = mid;
            lo = mid + 1;
        }
        else
            hi = mid - 1;
    }
    return result;
}

// Flattens the tree into m_walk: an inner node becomes one line holding both children's boxes and
// links, and leaf blocks are packed to the triangles they really hold. It needs finished nodes,
// boxes and leaf blocks.
void Bvh::makeWalkImage(void)
{
    m_walk.clear();
    m_walkRoot = 0;
    if (nodes.empty())
        return;
    std::vector<S32> ends = rangeEnds();
    // With no inner node there is no pair to write, so the root link is the leaf's own link.
    // Otherwise m_walkRoot stays 0, the line of the first pair node.
    if (nodes[0].isLeaf())
    {
        m_walkRoot = walkimage::appendLeaf(m_walk, leafBlocks[(size_t)nodes[0].block()], ends[0] - nodes[0].first);
        return;
    }
    size_t lines = 0;
    // Counts one line per inner node and the packed size of each leaf, to reserve all storage at
    // once. An empty leaf is counted as though it held one triangle.
    for (size_t i = 0; i < nodes.size(); i++)
        lines += nodes[i].isLeaf() ? (size_t)walkimage::packedLines(max(1, min(8, ends[i] - nodes[i].first))) : 1;
    walkimage::reserveLines(m_walk, lines);
    // Depth first, first child first: a pair node, the packed leaves it links to, then its first inner child.
    struct Entry { S32 node; S32 parentLine; S32 slot; };
    std::vector<Entry> stack{ Entry{ 0, -1, 0 } };
    while (!stack.empty())
    {
        Entry e = stack.back();
        stack.pop_back();
        const BvhNode& n = nodes[(size_t)e.node];
        S32 line = walkimage::appendLines(m_walk, 1);
        if (e.parentLine >= 0)
            std::memcpy(&m_walk[(size_t)e.parentLine].f[12 + e.slot], &line, sizeof(S32)); // its child[slot]
        // Filled in a local copy and stored by index afterwards, because appending leaves grows
        // m_walk while the pair is being made.
        BvhPairNode p;
        for (S32 k = 0; k < 2; k++)
        {
            const BvhNode& c = nodes[(size_t)(n.child + k)];
            for (int a = 0; a < 3; a++)
            {
                p.box[a][k] = c.box.min[a];
                p.box[a][2 + k] = c.box.max[a];
            }
            p.first[k] = c.first;
            // A leaf is appended now and its link is final. An inner child gets 0 for the moment,
            // as its line is not known until it is popped, when the code above writes it into this
            // node.
            p.child[k] = c.isLeaf() ? walkimage::appendLeaf(m_walk, leafBlocks[(size_t)c.block()], ends[(size_t)(n.child + k)] - c.first) : 0;
        }
        static_assert(offsetof(BvhPairNode, child) == 12 * sizeof(F32), "child links follow the boxes");
        std::memcpy(m_walk[(size_t)line].f, &p, sizeof(p));
        // The first child is pushed last, so it is popped next and its line follows this node's
        // leaves.
        for (S32 k = 1; k >= 0; k--)
            if (!nodes[(size_t)(n.child + k)].isLeaf())
                stack.push_back(Entry{ n.child + k, line, k });
    }
}

// [SECTION] Builds

Bvh::Bvh(const std::vector<BvhTriangle>* tris, S32 buildMethod)
:   triangles   (tris),
    method      (buildMethod)
{
    // Still makes one node, so a traversal has a root to start from without a special case for an
    // empty list.
    if (!triangles || triangles->empty())
    {
        // One empty leaf with an all-zero block: t = 0 / 0 fails every lane.
        nodes.resize(1);
        nodes[0].box = AABB();
        makeLeaf(nodes[0], 0, 0);
        makeWalkImage();
        return;
    }
    if (method == Method_Linear)
        buildLinear();
    else if (method == Method_SplitBvh)
        buildFromSplitBvh();
    else
        buildTopDown();
    // Both steps read the finished node array, so they come after whichever build ran.
    measureDepth();
    makeWalkImage();
}

// Splits at the median box centre along the box's longest axis. It reorders triangleIndices within
// [f, e), fills both child boxes and returns the last position of the left part.
S32 Bvh::splitMedian(S32 f, S32 e, const AABB& box, AABB& left, AABB& right)
{
    Vec3f ext = box.max - box.min;
    S32 axis = (ext.x >= ext.y && ext.x >= ext.z) ? 0 : (ext.y >= ext.z) ? 1 : 2;
    // Nine triangles at positions 0 to 8 give m = 4, so the left part gets five and the right part
    // four.
    S32 m = (f + e - 1) / 2;
    // Ties go by triangle index, so the partition is one and the same on every standard library.
    auto less = [&](S32 a, S32 b)
    {
        // The sum of the two bounds is twice the centre, which sorts the same way without halving.
        F32 ka = m_boxes[(size_t)a].min[axis] + m_boxes[(size_t)a].max[axis], kb = m_boxes[(size_t)b].min[axis] + m_boxes[(size_t)b].max[axis];
        return ka < kb || (ka == kb && a < b);
    };
    // Only needs the smaller keys before m and the larger ones after it, so the full sort is
    // saved.
    std::nth_element(triangleIndices.begin() + f, triangleIndices.begin() + m, triangleIndices.begin() + e, less);
    left = rangeBox(f, m + 1);
    right = rangeBox(m + 1, e);
    return m;
}

// Sorts the triangles' means into 12 bins on each axis, compares the 11 borders between bins by
// surface area and partitions the range at the cheapest. It fills the child boxes and returns the
// last position of the left part, or -1 if no border could be chosen.
S32 Bvh::splitSah(S32 f, S32 e, AABB& left, AABB& right)
{
    // count and box describe the bin itself; rightCount and rightBox cover this bin and all those
    // to its right.
    struct Bin { S32 count; AABB box; S32 rightCount; AABB rightBox; };
    Bin bins[SahBins];
    // The bins span the means, not the triangle boxes, since a triangle is assigned by its mean.
    Vec3f cmin(Big, Big, Big), cmax(-Big, -Big, -Big);
    for (S32 i = f; i < e; i++)
    {
        const Vec3f& c = m_means[(size_t)triangleIndices[(size_t)i]];
        cmin = min(cmin, c);
        cmax = max(cmax, c);
    }
    S32 size = e - f;
    F32 bestCost = Big;
    S32 bestAxis = -1, bestBin = -1, bestLeftCount = 0;
    for (S32 a = 0; a < 3; a++)
    {
        F32 ext = cmax[a] - cmin[a];
        // When all means coincide on an axis, no border there can separate them, and dividing by
        // the extent would fail.
        if (!(ext > 0.0f))
            continue;
        F32 inv = 1.0f / ext;
        for (Bin& b : bins)
        {
            b.count = 0;
            b.box = emptyBox();
        }
        for (S32 i = f; i < e; i++)
        {
            S32 t = triangleIndices[(size_t)i];
            // With means from 0 to 6, a mean of 2.6 scales to 5.2 and goes to bin 5. The mean at 6
            // scales to 12, which binIndex brings back to bin 11.
            Bin& b = bins[binIndex((m_means[(size_t)t][a] - cmin[a]) * inv * (F32)SahBins, SahBins)];
            b.count++;
            b.box.grow(m_boxes[(size_t)t]);
        }
        bins[SahBins - 1].rightCount = bins[SahBins - 1].count;
        bins[SahBins - 1].rightBox = bins[SahBins - 1].box;
        // Accumulates from the right, so each border below finds its right side ready and one pass
        // over the bins prices them all.
        for (S32 b = SahBins - 2; b >= 0; b--)
        {
            bins[b].rightCount = bins[b].count + bins[b + 1].rightCount;
            bins[b].rightBox = bins[b].box;
            bins[b].rightBox.grow(bins[b + 1].rightBox);
        }
        AABB run = emptyBox();
        for (S32 i = 0; i + 1 < SahBins; i++)
        {
            run.grow(bins[i].box);
            S32 rc = bins[i + 1].rightCount, lc = size - rc;
            // A border with everything on one side would not shrink the range.
            if (lc == 0 || rc == 0)
                continue;
            // Triangle count times surface area for each side. The parent's area and the cost of
            // visiting it are left out, being the same for every candidate.
            F32 cost = (F32)rc * area(bins[i + 1].rightBox) + (F32)lc * area(run);
            // Strictly less, so the first of equal costs wins. An infinite or NaN cost is never
            // taken, which can leave the range without a split.
            if (cost < bestCost)
            {
                bestCost = cost;
                bestAxis = a;
                bestBin = i;
                bestLeftCount = lc;
                left = run;
                right = bins[i + 1].rightBox;
            }
        }
    }
    if (bestAxis < 0)
    {
        // The caller recognises -1 as unusable and cuts the range in the middle instead.
        std::fprintf(stderr, "ERROR: Split was not chosen.\n");
        return -1;
    }

    // The left part to the front, in one pass of swaps.
    F32 inv = 1.0f / (cmax[bestAxis] - cmin[bestAxis]);
    S32 front = f;
    for (S32 i = f; i < e; i++)
    {
        // Must compute the bin exactly as the counting loop did. A different rounding could put a
        // triangle on the other side, and then the counts and the child boxes would no longer fit
        // the partition.
        if (binIndex((m_means[(size_t)triangleIndices[(size_t)i]][bestAxis] - cmin[bestAxis]) * inv * (F32)SahBins, SahBins) <= bestBin)
            std::swap(triangleIndices[(size_t)i], triangleIndices[(size_t)front++]);
    }
    FW_ASSERT_CMP(front - f, ==, bestLeftCount, "Bvh::splitSah: the partition must match the chosen bin");
    return f + bestLeftCount - 1;
}

// Splits ranges of more than 8 triangles until each fits a leaf, with an explicit stack in place
// of recursion. Children are numbered in pairs from next as their parent is split, so they always
// follow it.
void Bvh::buildTopDown(void)
{
    S32 n = (S32)triangles->size();
    triangleIndices.resize((size_t)n);
    std::iota(triangleIndices.begin(), triangleIndices.end(), 0);
    // A binary tree with at most n leaves has at most 2n - 1 nodes. Allocating them up front also
    // keeps the reference to the current node valid while its children are filled in.
    nodes.assign(2 * (size_t)n, BvhNode());
    leafBlocks.clear();
    leafBlocks.reserve((size_t)n / 4 + 1);
    // Every split reads each triangle's box and vertex mean several times; make them once.
    m_boxes.resize((size_t)n);
    m_means.resize((size_t)n);
    for (S32 i = 0; i < n; i++)
    {
        m_boxes[(size_t)i] = cornerBox((*triangles)[(size_t)i]);
        m_means[(size_t)i] = vertexMean((*triangles)[(size_t)i]);
    }
    nodes[0].box = rangeBox(0, n);
    S32 next = 1;

    std::vector<RangeEntry> stack;
    // The left child is continued directly and the right one waits on the stack, so leaves and
    // their blocks come out in the order of their ranges.
    RangeEntry cur{ 0, n };
    for (;;)
    {
        BvhNode& node = nodes[(size_t)cur.node];
        S32 f = node.first, e = cur.end;
        if (e - f > MaxLeafSize)
        {
            AABB left, right;
            S32 s = -1;
            if (method == Method_Median)
                s = splitMedian(f, e, node.box, left, right);
            else if (method == Method_Sah)
                s = splitSah(f, e, left, right);
            else
            {
                // An unknown method is reported, and leaves s at -1 so that the middle cut below
                // still gives a valid tree.
                std::fprintf(stderr, "METHOD NOT SUPPORTED\n");
                std::fprintf(stderr, "ERROR: Split was not chosen.\n");
            }
            // A split is usable only if both sides keep a triangle, that is f <= s < e - 1.
            // Otherwise one child would get the same range again and the loop would not end.
            if (s < f || s >= e - 1)
            {
                // No usable split: cut in the middle, with boxes that fit the two halves.
                s = (f + e) / 2;
                left = rangeBox(f, s + 1);
                right = rangeBox(s + 1, e);
            }
            S32 c = next;
            next += 2;
            nodes[(size_t)c].box = left;
            // Marks the child as a leaf until its own turn, when either a pair of children or a
            // leaf block is linked.
            nodes[(size_t)c].child = BvhNode::LeafBit;
            nodes[(size_t)c].first = f;
            nodes[(size_t)c + 1].box = right;
            nodes[(size_t)c + 1].child = BvhNode::LeafBit;
            nodes[(size_t)c + 1].first = s + 1;
            nodes[(size_t)cur.node].child = c;
            stack.push_back(RangeEntry{ c + 1, e });
            cur = RangeEntry{ c, s + 1 };
            continue;
        }
        makeLeaf(node, f, e);
        if (stack.empty())
            break;
        cur = stack.back();
        stack.pop_back();
    }
    // Drops the unused tail: next is the number of nodes handed out.
    nodes.resize((size_t)next);
    // Assigning empty vectors frees the memory and makes rangeBox compute boxes from the vertices
    // again.
    m_boxes = std::vector<AABB>();
    m_means = std::vector<Vec3f>();
}

// Sorts the triangles by Morton code and cuts ranges where the codes' bits change, so the topology
// needs no boxes. The boxes are made afterwards in one pass from the leaves upward.
void Bvh::buildLinear(void)
{
    S32 n = (S32)triangles->size();
    std::vector<std::pair<U32, S32>> pairs = computeMortonCodes(*triangles);
    triangleIndices.resize((size_t)n);
    for (S32 i = 0; i < n; i++)
        triangleIndices[(size_t)i] = pairs[(size_t)i].second;
    nodes.assign(2 * (size_t)n, BvhNode());
    std::vector<S32> ends(2 * (size_t)n, 0);
    leafBlocks.clear();
    leafBlocks.reserve((size_t)n / 4 + 1);
    S32 next = 1, splits = 0, badSplits = 0;

    std::vector<RangeEntry> stack;
    RangeEntry cur{ 0, n };
    for (;;)
    {
        S32 f = nodes[(size_t)cur.node].first, e = cur.end;
        // Kept for the refit below, because a node records only the start of its range.
        ends[(size_t)cur.node] = e;
        if (e - f > MaxLeafSize)
        {
            S32 s = findSplit(pairs, f, e);
            splits++;
            if (s < f || s >= e - 1)
            {
                badSplits++;
                s = (f + e) / 2;
            }
            S32 c = next;
            next += 2;
            nodes[(size_t)c].first = f;
            nodes[(size_t)c + 1].first = s + 1;
            nodes[(size_t)cur.node].child = c;
            stack.push_back(RangeEntry{ c + 1, e });
            cur = RangeEntry{ c, s + 1 };
            continue;
        }
        makeLeaf(nodes[(size_t)cur.node], f, e);
        if (stack.empty())
            break;
        cur = stack.back();
        stack.pop_back();
    }

    // Refit from the bottom up: children always have greater indices than their parent.
    for (S32 i = next - 1; i >= 0; i--)
    {
        BvhNode& node = nodes[(size_t)i];
        // A leaf's box comes from its triangles, an inner node's from its two children, which the
        // downward loop has already finished.
        if (node.isLeaf())
            node.box = rangeBox(node.first, ends[(size_t)i]);
        else
        {
            node.box = nodes[(size_t)node.child].box;
            node.box.grow(nodes[(size_t)node.child + 1].box);
        }
    }
    std::printf("%d nodes out of %lld allocated\n", next, (long long)2 * n);
    std::fflush(stdout);
    std::printf("%d bad splits out of %d\n", badSplits, splits);
    std::fflush(stdout);
    nodes.resize((size_t)next);
}

// Copies the nodes of a SplitBvh at their own indices and lists each leaf's references as triangle
// indices. A triangle cut by a spatial split appears in several leaves, so triangleIndices can be
// longer than the triangle list.
void Bvh::buildFromSplitBvh(void)
{
    SplitBvh split(triangles, 16, MaxLeafSize);
    triangleIndices.clear();
    triangleIndices.reserve((size_t)split.leafReferenceCount);
    nodes.assign((size_t)split.nodeCount, BvhNode());
    leafBlocks.clear();
    leafBlocks.reserve((size_t)split.leafCount);
    std::vector<S32> stack{ 0 };
    while (!stack.empty())
    {
        S32 i = stack.back();
        stack.pop_back();
        const SplitBvhNode& s = split.nodes[(size_t)i];
        BvhNode& node = nodes[(size_t)i];
        node.box.min = Vec3f(s.min.x, s.min.y, s.min.z);
        node.box.max = Vec3f(s.max.x, s.max.y, s.max.z);
        node.child = s.child;
        // Nodes are visited depth first, so the current list length is where this subtree's
        // entries begin. rangeEnds depends on this, taking the second child's start as the first
        // child's end.
        node.first = (S32)triangleIndices.size();
        if (s.isLeaf())
        {
            for (S32 r : s.references)
                triangleIndices.push_back(split.references[(size_t)r].triangle);
            makeLeaf(node, node.first, (S32)triangleIndices.size());
            continue;
        }
        // The first child goes on top of the stack, so all its triangles are listed before the
        // second child starts.
        stack.push_back(s.child + 1);
        stack.push_back(s.child);
    }
}

// [SECTION] File form

namespace
{

// One stored node: 4 bytes of child, 4 of first and six 4-byte floats for the box.
constexpr size_t FileNodeBytes = 32;
constexpr size_t ReadChunk = 1 << 16;

// Reads size bytes through as many reads as the stream needs; returns the bytes read.
size_t readAll(InputStream& in, void* data, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        // Each request is held to 2^30 bytes so that its size fits the S32 parameter.
        S32 got = in.read((U8*)data + done, (S32)min<size_t>(size - done, 1 << 30));
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    return done;
}

// Reads count records of recordBytes, growing out chunk by chunk so that a lying count meets the end of the data
// before it meets a large allocation.
bool readRecords(InputStream& in, U64 count, size_t recordBytes, std::vector<U8>& out)
{
    out.clear();
    // Cannot wrap: the callers limit count to MaxCount first, and a record is at most 32 bytes.
    U64 total = count * recordBytes;
    while ((U64)out.size() < total)
    {
        // At most 65536 records are added at a time, which is 256 KiB of indices or 2 MiB of
        // nodes.
        size_t want = (size_t)min<U64>(total - out.size(), ReadChunk * recordBytes);
        size_t at = out.size();
        out.resize(at + want);
        size_t got = readAll(in, out.data() + at, want);
        if (got != want)
        {
            // Cut to what really arrived, so the caller can report how many whole records were
            // read.
            out.resize(at + got);
            return false;
        }
    }
    return true;
}

// Counts are bounded by the S32 fields that index by them and by the bytes present, not by what any builder makes: a
// split tree lists a triangle in as many leaves as its spatial splits cut it into, and may leave nodes unused. A file's
// counts are checked against its size before anything is read; from any other stream the arrays grow only as records
// arrive.
constexpr U64 MaxCount = 0x7FFFFFFF;

// What a load has still to read: a File's bytes past its offset, or unbounded for any other stream.
struct LoadSource
{
    InputStream&    in;
    const File*     file;
    U64             left;

    explicit LoadSource(InputStream& stream)
    :   in      (stream),
        file    (dynamic_cast<const File*>(&stream)),
        left    (file ? (U64)max<S64>(file->getSize() - file->getOffset(), 0) : ~0ull)
    {
    }
};

// The U64 count in front of an array; what names it in the error.
bool readCount(LoadSource& src, U64& count, const char* what)
{
    count = 0;
    if (readAll(src.in, &count, 8) != 8)
    {
        setError("Bvh: expected an 8-byte %s count, got a shorter stream", what);
        return false;
    }
    // The minimum keeps the unsigned counter from wrapping below zero.
    src.left -= min<U64>(src.left, 8);
    return true;
}

// The triangle list, each entry an index into the numTris triangles.
bool readTriangleIndices(LoadSource& src, size_t numTris, std::vector<S32>& indices)
{
    U64 n;
    if (!readCount(src, n, "index"))
        return false;
    // The extra 8 bytes are the node count that must follow: 10 indices need 48 bytes. The limit
    // is tested first, so the multiplication cannot wrap.
    if (n > MaxCount || (src.file && n * 4 + 8 > src.left))
    {
        if (n > MaxCount)
            setError("Bvh: expected at most %llu triangle indices, got %llu", (unsigned long long)MaxCount, (unsigned long long)n);
        else
            setError("Bvh: expected %llu triangle indices and a node count, got %llu bytes", (unsigned long long)n, (unsigned long long)src.left);
        return false;
    }
    src.left -= n * 4;
    std::vector<U8> bytes;
    if (!readRecords(src.in, n, 4, bytes))
    {
        setError("Bvh: expected %llu triangle indices, got %zu", (unsigned long long)n, bytes.size() / 4);
        return false;
    }
    indices.resize((size_t)n);
    if (n)
        std::memcpy(indices.data(), bytes.data(), (size_t)n * 4);
    // fillBlock later uses these values to index the triangles unchecked, so each must be in range
    // here.
    for (size_t i = 0; i < indices.size(); i++)
        if (indices[i] < 0 || (size_t)indices[i] >= numTris)
        {
            setError("Bvh: expected triangle indices in [0, %zu), got %d at %zu", numTris, indices[i], i);
            return false;
        }
    return true;
}

// The node array as stored, unchecked: at least the root.
bool readNodes(LoadSource& src, std::vector<BvhNode>& stored)
{
    U64 m;
    if (!readCount(src, m, "node"))
        return false;
    // At least one node is required because the walk begins at node 0.
    if (m < 1 || m > MaxCount || (src.file && m * FileNodeBytes > src.left))
    {
        if (m < 1 || m > MaxCount)
            setError("Bvh: expected 1 to %llu nodes, got %llu", (unsigned long long)MaxCount, (unsigned long long)m);
        else
            setError("Bvh: expected %llu nodes, got %llu bytes", (unsigned long long)m, (unsigned long long)src.left);
        return false;
    }
    std::vector<U8> bytes;
    if (!readRecords(src.in, m, FileNodeBytes, bytes))
    {
        setError("Bvh: expected %llu nodes, got %zu", (unsigned long long)m, bytes.size() / FileNodeBytes);
        return false;
    }
    stored.resize((size_t)m);
    for (size_t i = 0; i < stored.size(); i++)
    {
        // The field order must match Bvh::save: child, first, then the box's minimum and maximum.
        const U8* rec = bytes.data() + i * FileNodeBytes;
        F32 box[6];
        std::memcpy(&stored[i].child, rec, 4);
        std::memcpy(&stored[i].first, rec + 4, 4);
        std::memcpy(box, rec + 8, 24);
        stored[i].box.min = Vec3f(box[0], box[1], box[2]);
        stored[i].box.max = Vec3f(box[3], box[4], box[5]);
    }
    return true;
}

// What the walk from the root found in a stored tree.
struct StoredTree
{
    U64             numReached  = 1;
    U64             numLeaves   = 0;
    S32             depth       = 0;
    bool            ordered     = true;     // every child after its parent
};

// Only what the walk from the root reaches is the tree: the builders leave unused nodes in the array, and where the
// children sit is theirs to choose. Every reached node is reached once (no cycle, no shared subtree), with its range
// nested in its parent's, at most 8 entries in a leaf and the block indices a permutation of the leaves.
bool walkStoredTree(const std::vector<BvhNode>& stored, S32 numIndices, StoredTree& tree)
{
    // begin and end are the range the parent assigns to this node; the stored start is checked
    // against it.
    struct Entry { S32 node; S32 begin; S32 end; S32 depth; };
    U64 m = stored.size();
    // Both arrays have one entry per stored node, since a valid tree cannot have more leaf blocks
    // than nodes.
    std::vector<U8> reached((size_t)m, 0), blockUsed((size_t)m, 0);
    std::vector<Entry> stack{ Entry{ 0, 0, numIndices, 0 } };
    // The root is marked beforehand, so a child link back to node 0 is found as a second visit.
    reached[0] = 1;
    while (!stack.empty())
    {
        Entry e = stack.back();
        stack.pop_back();
        const BvhNode& node = stored[(size_t)e.node];
        tree.depth = max(tree.depth, e.depth);
        if (node.first != e.begin)
        {
            setError("Bvh: expected node %d to start at index %d, got %d", e.node, e.begin, node.first);
            return false;
        }
        if (node.isLeaf())
        {
            S32 count = e.end - e.begin;
            if (count > MaxLeafSize)
            {
                setError("Bvh: expected at most 8 triangles in leaf %d, got %d", e.node, count);
                return false;
            }
            U64 b = (U64)node.block();
            // The bound is tested first, so the array is touched only with a valid index; the
            // increment then marks the block, and a second leaf using it is refused.
            if (b >= m || blockUsed[(size_t)b]++)
            {
                setError("Bvh: expected a distinct leaf block index below %llu in node %d, got %llu", (unsigned long long)m, e.node, (unsigned long long)b);
                return false;
            }
            tree.numLeaves++;
            continue;
        }
        // Widened to S64 so that adding 1 to the largest S32 does not overflow.
        S64 c = node.child;
        if (c + 1 >= (S64)m)
        {
            setError("Bvh: expected node %d's children below %llu, got %lld", e.node, (unsigned long long)m, (long long)c);
            return false;
        }
        // Marks both children and refuses any node seen before. This bounds the walk, as no node
        // can be pushed twice.
        for (S64 k = c; k <= c + 1; k++)
            if (reached[(size_t)k]++)
            {
                setError("Bvh: expected a tree, got node %lld reached twice", (long long)k);
                return false;
            }
        // The second child's start divides the parent's range. It may equal either end, which
        // gives one child an empty range.
        S32 split = stored[(size_t)c + 1].first;
        if (split < e.begin || split > e.end)
        {
            setError("Bvh: expected node %d's second child to start inside [%d, %d], got %d", e.node, e.begin, e.end, split);
            return false;
        }
        tree.numReached += 2;
        // Remembers whether each parent precedes its children, the order that rangeEnds needs.
        tree.ordered = tree.ordered && c > e.node;
        stack.push_back(Entry{ (S32)c + 1, split, e.end, e.depth + 1 });
        stack.push_back(Entry{ (S32)c, e.begin, split, e.depth + 1 });
    }
    // The leaves use numLeaves distinct blocks, so if none lies at or above numLeaves, they are
    // exactly 0 to numLeaves - 1. Three leaves with blocks 0, 1 and 4 fail at 4.
    for (U64 b = tree.numLeaves; b < m; b++)
        if (blockUsed[(size_t)b])
        {
            setError("Bvh: expected leaf block indices below %llu, got %llu", (unsigned long long)tree.numLeaves, (unsigned long long)b);
            return false;
        }
    return true;
}

// The reached nodes only, as the rest of the class has them: each pair of children at the next free index, depth
// first and first child first, as the top-down build numbers them.
std::vector<BvhNode> renumberDepthFirst(const std::vector<BvhNode>& stored, U64 numReached)
{
    std::vector<BvhNode> nodes(1, stored[0]);
    nodes.reserve((size_t)numReached);
    std::vector<std::pair<S32, S32>> todo{ std::make_pair(0, 0) };  // (stored index, new index)
    while (!todo.empty())
    {
        std::pair<S32, S32> t = todo.back();
        todo.pop_back();
        const BvhNode& node = stored[(size_t)t.first];
        if (node.isLeaf())
            continue;
        S32 at = (S32)nodes.size();
        // Only inner links change. Boxes, range starts and leaf block indices are copied as
        // stored, so the index list still fits.
        nodes[(size_t)t.second].child = at;
        nodes.push_back(stored[(size_t)node.child]);
        nodes.push_back(stored[(size_t)node.child + 1]);
        // The first child is pushed last, so its whole subtree is numbered before the second
        // child's.
        todo.push_back(std::make_pair(node.child + 1, at + 1));
        todo.push_back(std::make_pair(node.child, at));
    }
    return nodes;
}

} // namespace

// Writes the index count and list, then the node count and records. The leaf blocks and the walk
// image are left out, because loading rebuilds them from the triangles.
void Bvh::save(OutputStream& out) const
{
    U64 n = triangleIndices.size(), m = nodes.size();
    out.write(&n, 8);
    if (n)
        out.write(triangleIndices.data(), (S32)(n * 4));
    out.write(&m, 8);
    for (const BvhNode& node : nodes)
    {
        U8 rec[FileNodeBytes];
        F32 box[6] = { node.box.min.x, node.box.min.y, node.box.min.z, node.box.max.x, node.box.max.y, node.box.max.z };
        std::memcpy(rec, &node.child, 4);
        std::memcpy(rec + 4, &node.first, 4);
        std::memcpy(rec + 8, box, 24);
        out.write(rec, (S32)FileNodeBytes);
    }
}

bool Bvh::save(const String& fileName) const
{
    return ReplaceFile::writeStream(fileName, [&](BufferedOutputStream& out) { save(out); });
}

Bvh::Bvh(const std::vector<BvhTriangle>* tris, InputStream& in)
:   triangles   (tris),
    method      (-1)
{
    // A failed load may have filled some arrays already, so all are emptied. The error stays set
    // for the caller, and makeWalkImage accepts an empty tree.
    if (!load(in))
    {
        triangleIndices.clear();
        nodes.clear();
        leafBlocks.clear();
        m_depth = 0;
    }
    makeWalkImage();
}

// Checks everything before building on it: indices against the triangle list, then the nodes'
// size, then the tree's structure. Only after that are the nodes taken over and the leaf blocks
// filled, without further checks.
bool Bvh::load(InputStream& in)
{
    LoadSource src(in);
    std::vector<BvhNode> stored;
    StoredTree tree;
    if (!readTriangleIndices(src, triangles ? triangles->size() : 0, triangleIndices) || !readNodes(src, stored) ||
        !walkStoredTree(stored, (S32)triangleIndices.size(), tree))
        return false;
    // The stored array is taken as it is only if it has no unused nodes and each parent comes
    // first. Any other order is renumbered, since rangeEnds passes over the nodes just once.
    if (tree.ordered && tree.numReached == stored.size())
        nodes = std::move(stored);
    else
        nodes = renumberDepthFirst(stored, tree.numReached);

    // Rebuild the leaf blocks at their stored indices.
    std::vector<S32> ends = rangeEnds();
    leafBlocks.clear();
    // The walk has shown the block indices to be 0 to numLeaves - 1 without repeats, so the loop
    // fills each block exactly once.
    leafBlocks.resize((size_t)tree.numLeaves);
    for (size_t i = 0; i < nodes.size(); i++)
        if (nodes[i].isLeaf())
            fillBlock(leafBlocks[(size_t)nodes[i].block()], nodes[i].first, ends[i]);
    // Renumbering moves nodes but changes no level, so the depth found by the walk still holds.
    m_depth = tree.depth;
    return true;
}

} // namespace FW
