// geometry/Bvh.hpp: the CPU ray-casting BVH: four build methods, leaf blocks for the 8-wide triangle test, its file form and ray queries.
#pragma once

#include "base/Math.hpp"
#include "geometry/AlignedAllocator.hpp"
#include "geometry/BvhTriangle.hpp"

#include <utility>
#include <vector>

namespace FW
{

class InputStream;
class OutputStream;
class String;

struct AABB
{
    Vec3f           min;
    Vec3f           max;

    // Makes this box the union of itself and b.
    void            grow                (const AABB& b)     { min = FW::min(min, b.min); max = FW::max(max, b.max); }
};

// Node 0 is the root. A node covers triangleIndices[first, end): the root's end is triangleIndices.size(), a first
// child's end is its sibling's first, a second child's end is its parent's end. Leaves cover at most 8 entries.
struct BvhNode
{
    static constexpr S32 LeafBit = (S32)0x80000000u;

    AABB            box;
    S32             child = LeafBit;    // inner: index of the first child (always greater than the node's), the second is next; leaf: block index | LeafBit
    S32             first = 0;          // start of the node's range in triangleIndices

    bool            isLeaf              (void) const        { return (child & LeafBit) != 0; }
    S32             block               (void) const        { return child & 0x7FFFFFFF; }
};

// The world-to-triangle transforms of one leaf's triangles as structure of arrays: lane k is the leaf's k-th
// triangle; lanes at or past the leaf's count repeat lane 0, and so never win a tie against it. A block of an empty
// leaf is all zero, which no ray hits (t = 0 / 0).
struct alignas(32) BvhLeafBlock
{
    enum { M00, M10, M20, M01, M11, M21, M02, M12, M22, OffsetX, OffsetY, OffsetZ, NumArrays };
    F32             v[NumArrays][8] = {};
};

// One cache line of a walk image: the walks' copy of a tree, its inner nodes (as the walks read them) and its packed
// leaves in one array, depth first, each leaf right after the node that links to it (links: BvhWalkImage.hpp).
struct alignas(64) BvhWalkLine
{
    F32             f[16];
};

typedef std::vector<BvhWalkLine, aligned_allocator<BvhWalkLine>> BvhWalkImage;

// What the walks read of an inner node, one line of the walk image (BvhWalkImage.hpp): both children's boxes side by
// side, so one 4-wide pass tests the pair, and each child's link, so a leaf child is tested without reading its node.
struct alignas(64) BvhPairNode
{
    F32             box[3][4];          // per axis: first child's min, second's min, first's max, second's max
    S32             child[2];           // per child: its walk-image link (inner: its line; leaf: packed leaf)
    S32             first[2];           // per child: its range start in triangleIndices
};
static_assert(sizeof(BvhPairNode) == sizeof(BvhWalkLine), "a pair node is one line of the walk image");

// The 30-bit Morton code of a point in [0, 1]^3 (x in the highest bits); coordinates outside clamp, NaN gives 0.
U32                 mortonCode          (F32 x, F32 y, F32 z);
// (code, triangle) pairs of the triangles' vertex means in the scene box, sorted by sortMortonCodesMultithreaded.
// An axis on which the scene is flat gives coordinate 0.
std::vector<std::pair<U32, S32>> computeMortonCodes(const std::vector<BvhTriangle>& triangles);
// Sorts ascending by code, then triangle, in omp_get_max_threads() chunks merged pairwise on the calling thread.
void                sortMortonCodesMultithreaded(std::vector<std::pair<U32, S32>>& pairs);
// The last position in [f, e) whose code shares more leading bits with code[f] than code[e - 1] does; (f + e) / 2
// when the codes at both ends are equal. Needs f < e.
S32                 findSplit           (const std::vector<std::pair<U32, S32>>& pairs, S32 f, S32 e);

class Bvh
{
public:
    enum Method { Method_Median = 0, Method_Sah = 1, Method_Linear = 2, Method_SplitBvh = 3 };

    // Builds over triangles, which must outlive the object and keep their order. Method 2 is the linear build,
    // 3 the split BVH, 0 and 1 the top-down median and 12-bin SAH builds. A node over 8 triangles that the method
    // cannot split is cut in the middle: the SAH build then prints "ERROR: Split was not chosen." to stderr, and any
    // other method value, which splits no node, prints "METHOD NOT SUPPORTED" before that line for each one. The
    // linear build prints its node and bad-split counts to stdout. An empty array gives one empty leaf that no ray
    // hits. Running out of memory is the fatal "Out of memory!".
                    Bvh                 (const std::vector<BvhTriangle>* triangles, S32 method);
    // Loads what save wrote, for the same triangle array. The tree is what the walk from the root reaches: nodes it never
    // reaches (the unused end of a node array sized to 2 x the triangles) are dropped, and a file whose children come
    // before their parent is renumbered depth first, so nodes keeps its rules; a file that already follows them loads as
    // it is. A triangle may be listed in any number of leaves, and the list and the nodes (at least 1) are bounded by the
    // bytes present: a File's counts by its size before they are read, any other stream's by the records that arrive. A
    // short, lying or hostile stream (a cycle, a shared subtree, children or counts past the data or past 2^31 - 1, a leaf
    // over 8 entries, leaf blocks that are not 0 .. leaves - 1 once each) sets the thread's error ("Bvh: ...") and gives
    // an empty Bvh (no nodes) whose queries find nothing; it allocates at most one read chunk ahead of the bytes read.
                    Bvh                 (const std::vector<BvhTriangle>* triangles, InputStream& in);

    // Writes U64 n, n x S32 triangleIndices, U64 m, m x {S32 child, S32 first, F32 min xyz, F32 max xyz}, little-endian.
    void            save                (OutputStream& out) const;
    // Replaces the file fileName with what save writes, whole or not at all (io/ReplaceFile.hpp): on failure returns
    // false with the error naming the file, and the old file stays as it was.
    bool            save                (const String& fileName) const;

    // Closest hit in (0, t): on a hit closer than t, sets t, u, v (the hit's coordinates in the triangle's frame)
    // and triangle. Returns triangle != -1, so the caller sets triangle = -1 first.
    bool            intersect           (const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle) const;
    // Whether any triangle is hit at a distance in (0, tMax).
    bool            intersectAny        (const Vec3f& origin, const Vec3f& dir, F32 tMax) const;
    // The slab test of box against the ray (invDir = 1 / dir per axis): whether the box is hit within [0, tLimit],
    // with the entry and exit distances. A ray in a face's plane (0 x infinity) counts that axis as unbounded.
    static bool     intersectBox        (const AABB& box, const Vec3f& origin, const Vec3f& invDir, F32 tLimit, F32& tEntry, F32& tExit);

    // The number of node levels below the root (0 for a root leaf), what the query stacks are sized from.
    S32             depth               (void) const        { return m_depth; }
    // Returns the sum of SA(node) / SA(root) over inner nodes plus the same times the triangle count over leaves.
    F64             sahCost             (void) const;
    // Returns the end of every node's range (see BvhNode), indexed like nodes.
    std::vector<S32> rangeEnds          (void) const;
    // Returns the walks' copy of the tree: BvhPairNodes and packed leaves, depth first (empty when nodes is). It is
    // made when the tree is built or loaded; later changes to nodes or leafBlocks do not reach it.
    const BvhWalkImage& walkImage       (void) const        { return m_walk; }
    // Returns the walk-image link of the root: line 0 (a BvhPairNode), or a packed leaf when the root is a leaf.
    S32             walkRoot            (void) const        { return m_walkRoot; }

    // Public data
    std::vector<S32> triangleIndices;   // a permutation of the triangle indices (method 3: with repeats)
    std::vector<BvhNode> nodes;         // exactly the nodes in use; empty only after a failed load
    const std::vector<BvhTriangle>* triangles;
    std::vector<BvhLeafBlock, aligned_allocator<BvhLeafBlock>> leafBlocks;
    S32             method;             // the build method; -1 after a load

private:
    void            buildTopDown        (void);
    void            buildLinear         (void);
    void            buildFromSplitBvh   (void);
    void            makeLeaf            (BvhNode& node, S32 f, S32 e);
    void            fillBlock           (BvhLeafBlock& block, S32 f, S32 e) const;
    S32             splitMedian         (S32 f, S32 e, const AABB& box, AABB& left, AABB& right);
    S32             splitSah            (S32 f, S32 e, AABB& left, AABB& right);
    AABB            rangeBox            (S32 f, S32 e) const;
    bool            load                (InputStream& in);
    void            measureDepth        (void);
    void            makeWalkImage       (void);

    S32             m_depth = 0;
    std::vector<AABB> m_boxes;          // top-down build only: each triangle's corner box
    std::vector<Vec3f> m_means;         // top-down build only: each triangle's vertex mean
    BvhWalkImage    m_walk;
    S32             m_walkRoot = 0;
};

} // namespace FW
