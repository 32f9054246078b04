// geometry/QuadBvh.hpp: a four-wide BVH collapsed from a Bvh, with its children's boxes tested in one SIMD pass.
#pragma once

#include "geometry/Bvh.hpp"

#include <vector>

namespace FW
{

// One node: up to four children whose boxes are stored as structure of arrays (lane i = child i; lanes at or past
// the count hold zero boxes and are never reported as hit).
struct alignas(16) QuadBvhNode
{
    enum { MinX, MinY, MinZ, MaxX, MaxY, MaxZ, NumArrays };
    F32             box[NumArrays][4] = {};
    S32             child = 0;          // inner: index of the first child, the others follow; leaf: Bvh block index | BvhNode::LeafBit
    S32             first = 0;          // range start in triangleIndices, copied from the Bvh node
    U32             countBits = 0;      // the number of children (1 to 4) in the low 3 bits; 0 for a leaf

    bool            isLeaf              (void) const        { return (child & BvhNode::LeafBit) != 0; }
    S32             count               (void) const        { return (S32)(countBits & 7u); }
};

// What the walks read of an inner node, two lines of the walk image (BvhWalkImage.hpp): its children's boxes as in
// QuadBvhNode, and each child's link, so that a leaf child is tested without reading its node. Lanes past the count
// hold an inverted box (min +inf, max -inf) that no finite ray meets, and repeat lane 0's link: a ray with infinite or
// NaN parts that passes one walks lane 0's subtree again, which changes no result.
struct alignas(64) QuadBvhWalkNode
{
    F32             box[QuadBvhNode::NumArrays][4];
    S32             child[4];           // per child: its walk-image link (inner: its first line; leaf: packed leaf)
    S32             first[4];           // per child: its range start in triangleIndices
};
static_assert(sizeof(QuadBvhWalkNode) == 2 * sizeof(BvhWalkLine), "a walk node is two lines of the walk image");

// The ray and the node boxes of one four-wide box test.
struct QuadBvhRay
{
    F32             origin[3];
    F32             invDir[3];
    F32             tMax;
};

class QuadBvh
{
public:
    // Collapses bvh: each node takes its children, or their children where they are inner nodes (2 to 4 in all).
    // Keeps copies of the leaf blocks and triangle indices and bvh's triangle pointer.
    explicit        QuadBvh             (const Bvh& bvh);

    // Returns the mask of the node's children hit within [0, ray.tMax] (bit i = child i, only i < count) and
    // writes each hit child's max(tNear, 0) to tNear. A ray in a face's plane counts that axis as unbounded.
    static U32      intersectBoxes      (const QuadBvhNode& node, const QuadBvhRay& ray, F32 tNear[4]);
    // The same queries and results as Bvh::intersect (returns triangle != -1) and Bvh::intersectAny.
    bool            intersect           (const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle) const;
    bool            intersectAny        (const Vec3f& origin, const Vec3f& dir, F32 tMax) const;

    // The number of node levels below the root; the walks need at most 3 x depth + 1 stack entries.
    S32             depth               (void) const        { return m_depth; }
    // Returns the walks' copy of the tree: QuadBvhWalkNodes and packed leaves, depth first (empty when nodes is),
    // made by the constructor; later changes to nodes or leafBlocks do not reach it.
    const BvhWalkImage& walkImage       (void) const        { return m_walk; }
    // Returns the walk-image link of the root: line 0 (a QuadBvhWalkNode), or a packed leaf when the root is a leaf.
    S32             walkRoot            (void) const        { return m_walkRoot; }

    // Public data
    std::vector<BvhLeafBlock, aligned_allocator<BvhLeafBlock>> leafBlocks;
    std::vector<S32> triangleIndices;
    std::vector<QuadBvhNode, aligned_allocator<QuadBvhNode>> nodes; // exactly the nodes in use; empty when bvh had none
    const std::vector<BvhTriangle>* triangles;

private:
    static constexpr S32 WalkNodeLines = 2;
    void            makeWalkImage       (const std::vector<S32>& counts);

    S32             m_depth = 0;
    BvhWalkImage    m_walk;
    S32             m_walkRoot = 0;
};

} // namespace FW
