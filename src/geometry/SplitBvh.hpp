// geometry/SplitBvh.hpp: a binary BVH built with a binned surface-area heuristic and spatial splits.
#pragma once

#include "base/Math.hpp"
#include "geometry/AlignedAllocator.hpp"
#include "geometry/BvhTriangle.hpp"

#include <utility>
#include <vector>

namespace FW
{

class SplitBvh;

// A triangle, or the part of it on one side of a spatial split. Boxes are 4-wide with w = 0.
struct SplitBvhReference
{
    Vec4f           min;
    Vec4f           max;
    S32             triangle = 0;       // index into the BvhTriangle array
};

struct SplitBvhNode
{
    static constexpr S32 LeafBit = (S32)0x80000000u;

    Vec4f           min;
    Vec4f           max;
    std::vector<S32> references;        // leaf: indices into SplitBvh::references (never empty unless the build had no triangles); inner: empty
    S32             child = 0;          // LeafBit for a leaf; inner: index of the first child, the second is the next index

    bool            isLeaf              (void) const    { return (child & LeafBit) != 0; }
};

// Orders reference indices by the centroid of their box on one axis.
struct SplitBvhCentroidOrder
{
    S32             axis;
    const SplitBvh* bvh;
    bool            operator()          (S32 a, S32 b) const;
};

// Sorts [begin, end) ascending by centroid. The range is cut into omp_get_max_threads() chunks that are sorted and
// merged pairwise on the calling thread; every step is stable, so the result is the same for any thread count.
void sortReferencesMultithreaded(std::vector<S32>::iterator begin, std::vector<S32>::iterator end, const SplitBvhCentroidOrder& order);

// Built once by the constructor and unchanged afterwards.
// Invariants after the build: nodeCount == 2 * leafCount - 1; every reference index is listed by exactly one leaf, so
// leafReferenceCount == references.size() <= 2 x triangles; every triangle has at least one reference; no child is
// empty. A spatial split may give a child as many references as its parent (straddling ones are duplicated), so
// the depth is bounded by the reference budget, not by the triangle count alone. Non-finite corner coordinates are
// clamped into the float range for the boxes.
class SplitBvh
{
public:
    // Builds at once. Throws std::invalid_argument when numBins < 2 or maxLeafSize < 1; running out of memory is
    // the fatal "Out of memory!". triangles must outlive the object.
                    SplitBvh            (const std::vector<BvhTriangle>* triangles, S32 numBins, S32 maxLeafSize);
                    SplitBvh            (const SplitBvh&) = delete;
    SplitBvh&       operator=           (const SplitBvh&) = delete;

    // Builds references, nodes and the counters; called by the constructor. An empty triangle array gives one
    // empty root leaf with a zero box.
    void            build               (void);
    // Returns the box of the listed references; the list must not be empty.
    std::pair<Vec4f, Vec4f> computeBounds(std::vector<S32> list) const;
    // Returns the sum of SA(node) / SA(root) over inner nodes plus the same times the reference count over leaves
    // (traversal and intersection costs 1); 0 for an empty tree.
    F64             sahCost             (void) const;

    // Public data
    std::vector<SplitBvhReference, aligned_allocator<SplitBvhReference>> references;
    std::vector<SplitBvhNode, aligned_allocator<SplitBvhNode>> nodes;  // at least 3 x triangles; [0, nodeCount) in use, node 0 the root
    const std::vector<BvhTriangle>* triangles;
    S64             nodeCount;
    U64             leafReferenceCount;
    U64             leafCount;
    S32             numBins;
    S32             maxLeafSize;
};

} // namespace FW
