// geometry/GpuBvh.hpp: a stackless hit/miss layout of a SplitBvh and its upload into three shader storage buffers.
#pragma once

#include "base/Math.hpp"
#include "geometry/AlignedAllocator.hpp"
#include "geometry/SplitBvh.hpp"

#include <cstddef>
#include <vector>

namespace FW
{

// Element of the node buffer (binding 12); must match struct BvhNode in shaders/bvh/bvh.glsl (std430, stride 48).
struct GpuBvhNode
{
    F32     min[3]  = { 0.0f, 0.0f, 0.0f };
    S32     first   = 0;        // leaf: first entry of its range in the index buffer; inner node: -1
    F32     max[3]  = { 0.0f, 0.0f, 0.0f };
    S32     end     = 0;        // leaf: one past its range; inner node: 0 (shaders must not read it)
    S32     hit     = 0;        // next node in depth-first order (left subtree before right), -1 after the last
    S32     miss    = 0;        // the node after this node's whole subtree in that order, -1 when none
    S32     parent  = 0;        // -1 for the root
    S32     child   = 0;        // inner node: first child (the second is the next index); leaf: 0
};
static_assert(sizeof(GpuBvhNode) == 48 && offsetof(GpuBvhNode, first) == 12 && offsetof(GpuBvhNode, max) == 16 &&
              offsetof(GpuBvhNode, end) == 28 && offsetof(GpuBvhNode, hit) == 32 && offsetof(GpuBvhNode, child) == 44,
              "GpuBvhNode must match struct BvhNode in shaders/bvh/bvh.glsl");

// Element of the triangle buffer (binding 10); must match struct BvhTri in shaders/bvh/bvh.glsl (std430, stride 80).
struct GpuBvhTriangle
{
    Vec4f   p0, p1, p2;         // corner positions, w = 0
    Vec4f   uv01;               // corner 0 u, v, corner 1 u, v
    Vec4f   uv2;                // corner 2 u, v, 0, 0
};
static_assert(sizeof(GpuBvhTriangle) == 80, "GpuBvhTriangle must match struct BvhTri in shaders/bvh/bvh.glsl");

// OpenGL buffer names; note the field order differs from the creation order and from the bindings
// (10 triangles, 11 triangle indices, 12 nodes).
struct GpuBvhBuffers
{
    U32     nodes           = 0;
    U32     triangles       = 0;
    U32     triangleIndices = 0;
    U32     spare           = 0;    // always 0
};

class GpuBvh
{
public:
    // Lays out bvh's nodes in depth-first order with hit and miss links and gathers the leaves' triangle indices.
    explicit        GpuBvh              (const SplitBvh& bvh);

    // Returns the converted triangle of the given record (positions widened to vec4 with w 0).
    static GpuBvhTriangle toGpu         (const BvhTriangle& tri);
    // Needs a current OpenGL 4.3 context; creates and fills the three buffers, which belong to the caller.
    // A mapping that fails falls back to glBufferSubData from a CPU copy; nothing is mapped for zero triangles.
    GpuBvhBuffers   upload              (void) const;
    // Prints the hit chain from node 0: "i -> HIT: h, MISS: m" and "\t -> HIT: h, MISS: m" per node.
    void            printLinks          (void) const;

    // Public data
    std::vector<GpuBvhNode, aligned_allocator<GpuBvhNode>> nodes;  // same indices as the SplitBvh's nodes
    std::vector<S32> triangleIndices;                               // the leaves' references' triangles, leaf after leaf
    const std::vector<BvhTriangle>* triangles;                      // not owned
};

} // namespace FW
