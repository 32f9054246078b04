// geometry/QuadBvh.cpp: the collapse of a Bvh into four-wide nodes, the four-wide box test and the two walks.
#include "geometry/QuadBvh.hpp"

#include "geometry/BvhLaneTest.hpp"
#include "geometry/BvhLeafTest.hpp"
#include "geometry/WalkStack.hpp"

#include <xmmintrin.h>

#include <limits>

namespace FW
{

namespace
{

struct CollapseEntry
{
    S32 quad;
    S32 node;
    S32 depth;
};

struct ClosestEntry
{
    S32 node;
    F32 entry;
};

} // namespace

QuadBvh::QuadBvh(const Bvh& bvh)
:   leafBlocks      (bvh.leafBlocks),
    triangleIndices (bvh.triangleIndices),
    triangles       (bvh.triangles)
{
    if (bvh.nodes.empty())
        return;
    nodes.resize(bvh.nodes.size());
    S32 next = 1;
    std::vector<CollapseEntry> stack{ CollapseEntry{ 0, 0, 0 } };
    while (!stack.empty())
    {
        CollapseEntry e = stack.back();
        stack.pop_back();
        m_depth = max(m_depth, e.depth);
        QuadBvhNode& q = nodes[(size_t)e.quad];
        const BvhNode& b = bvh.nodes[(size_t)e.node];
        q.first = b.first;
        if (b.isLeaf())
        {
            q.child = b.child;
            continue;
        }
        S32 candidates[4], count = 0;
        for (S32 c = b.child; c <= b.child + 1; c++)
        {
            const BvhNode& cn = bvh.nodes[(size_t)c];
            if (cn.isLeaf())
                candidates[count++] = c;
            else
            {
                candidates[count++] = cn.child;
                candidates[count++] = cn.child + 1;
            }
        }
        for (S32 k = 0; k < count; k++)
        {
            const AABB& box = bvh.nodes[(size_t)candidates[k]].box;
            q.box[QuadBvhNode::MinX][k] = box.min.x;
            q.box[QuadBvhNode::MinY][k] = box.min.y;
            q.box[QuadBvhNode::MinZ][k] = box.min.z;
            q.box[QuadBvhNode::MaxX][k] = box.max.x;
            q.box[QuadBvhNode::MaxY][k] = box.max.y;
            q.box[QuadBvhNode::MaxZ][k] = box.max.z;
            stack.push_back(CollapseEntry{ next + k, candidates[k], e.depth + 1 });
        }
        q.child = next;
        q.countBits = (U32)count;
        next += count;
    }
    nodes.resize((size_t)next);
}

namespace
{

inline U32 quadBoxes(const QuadBvhNode& node, const QuadBvhRay& ray, F32 tNear[4])
{
    // _mm_max_ps and _mm_min_ps return their second operand when either is NaN, so the infinities absorb the
    // 0 x infinity of a ray in a face's plane.
    const __m128 posInf = _mm_set1_ps(std::numeric_limits<F32>::infinity());
    const __m128 negInf = _mm_set1_ps(-std::numeric_limits<F32>::infinity());
    __m128 tn = negInf, tf = posInf;
    for (int k = 0; k < 3; k++)
    {
        __m128 o = _mm_set1_ps(ray.origin[k]), inv = _mm_set1_ps(ray.invDir[k]);
        __m128 t0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[QuadBvhNode::MinX + k]), o), inv);
        __m128 t1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[QuadBvhNode::MaxX + k]), o), inv);
        tn = _mm_max_ps(tn, _mm_min_ps(_mm_max_ps(t0, negInf), _mm_max_ps(t1, negInf)));
        tf = _mm_min_ps(tf, _mm_max_ps(_mm_min_ps(t0, posInf), _mm_min_ps(t1, posInf)));
    }
    __m128 hit = _mm_and_ps(_mm_cmple_ps(tn, tf), _mm_cmple_ps(_mm_setzero_ps(), tf));
    hit = _mm_and_ps(hit, _mm_cmple_ps(tn, _mm_set1_ps(ray.tMax)));
    _mm_storeu_ps(tNear, _mm_max_ps(tn, _mm_setzero_ps()));
    return (U32)_mm_movemask_ps(hit) & ((1u << node.count()) - 1u);
}

template <class Lanes>
inline bool quadClosestWalk(const QuadBvh& bvh, const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle)
{
    const auto& nodes = bvh.nodes;
    if (nodes.empty())
        return triangle != -1;
    QuadBvhRay ray = { { origin.x, origin.y, origin.z }, { 1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z }, t };
    WalkStack<ClosestEntry> stack(3 * (size_t)bvh.depth() + 1);
    // The nearest hit child is walked next without a trip through the stack.
    ClosestEntry e{ 0, 0.0f };
    bool next = true;
    for (;;)
    {
        if (!next)
        {
            if (stack.empty())
                break;
            e = stack.pop();
        }
        next = false;
        if (e.entry > ray.tMax)
            continue;
        const QuadBvhNode& node = nodes[(size_t)e.node];
        if (node.isLeaf())
        {
            F32 lt, lu, lv;
            S32 lane = lanetest::leafClosest<Lanes>(bvh.leafBlocks[(size_t)(node.child & 0x7FFFFFFF)], origin, dir, ray.tMax, lt, lu, lv);
            if (lane >= 0)
            {
                ray.tMax = t = lt;
                u = lu;
                v = lv;
                triangle = bvh.triangleIndices[(size_t)(node.first + lane)];
            }
            continue;
        }
        F32 tNear[4];
        U32 mask = quadBoxes(node, ray, tNear);
        // Far to near, so that the nearest child is popped first.
        ClosestEntry hits[4];
        S32 n = 0;
        for (; mask; mask &= mask - 1)
        {
            S32 k = __builtin_ctz(mask);
            ClosestEntry h{ node.child + k, tNear[k] };
            S32 i = n++;
            while (i > 0 && hits[i - 1].entry < h.entry)
            {
                hits[i] = hits[i - 1];
                i--;
            }
            hits[i] = h;
        }
        for (S32 i = 0; i + 1 < n; i++)
            stack.push(hits[i]);
        if (n > 0)
        {
            e = hits[n - 1];
            next = true;
        }
    }
    return triangle != -1;
}

template <class Lanes>
inline bool quadAnyWalk(const QuadBvh& bvh, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    const auto& nodes = bvh.nodes;
    if (nodes.empty())
        return false;
    QuadBvhRay ray = { { origin.x, origin.y, origin.z }, { 1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z }, tMax };
    WalkStack<S32> stack(3 * (size_t)bvh.depth() + 1);
    // The last hit child, which the stack would give back first, is walked next without the trip.
    S32 ni = 0;
    for (;;)
    {
        const QuadBvhNode& node = nodes[(size_t)ni];
        if (node.isLeaf())
        {
            if (lanetest::leafAny<Lanes>(bvh.leafBlocks[(size_t)(node.child & 0x7FFFFFFF)], origin, dir, tMax))
                return true;
        }
        else
        {
            F32 tNear[4];
            U32 mask = quadBoxes(node, ray, tNear);
            if (mask)
            {
                S32 last = 31 - __builtin_clz(mask);
                for (U32 m = mask & ~(1u << last); m; m &= m - 1)
                    stack.push(node.child + __builtin_ctz(m));
                ni = node.child + last;
                continue;
            }
        }
        if (stack.empty())
            return false;
        ni = stack.pop();
    }
}

// Each walk compiled twice, with the leaf test inlined: once for AVX, once portable.
__attribute__((target("avx"), flatten)) bool quadClosestAvx(const QuadBvh& bvh, const Vec3f& o, const Vec3f& d, F32& t, F32& u, F32& v, S32& tri)
{
    return quadClosestWalk<lanetest::AvxLanes>(bvh, o, d, t, u, v, tri);
}

__attribute__((flatten)) bool quadClosestPortable(const QuadBvh& bvh, const Vec3f& o, const Vec3f& d, F32& t, F32& u, F32& v, S32& tri)
{
    return quadClosestWalk<lanetest::PortableLanes>(bvh, o, d, t, u, v, tri);
}

__attribute__((target("avx"), flatten)) bool quadAnyAvx(const QuadBvh& bvh, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    return quadAnyWalk<lanetest::AvxLanes>(bvh, o, d, tMax);
}

__attribute__((flatten)) bool quadAnyPortable(const QuadBvh& bvh, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    return quadAnyWalk<lanetest::PortableLanes>(bvh, o, d, tMax);
}

} // namespace

U32 QuadBvh::intersectBoxes(const QuadBvhNode& node, const QuadBvhRay& ray, F32 tNear[4])
{
    return quadBoxes(node, ray, tNear);
}

bool QuadBvh::intersect(const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle) const
{
    return (bvhSimd() == BvhSimd::Avx) ? quadClosestAvx(*this, origin, dir, t, u, v, triangle) : quadClosestPortable(*this, origin, dir, t, u, v, triangle);
}

bool QuadBvh::intersectAny(const Vec3f& origin, const Vec3f& dir, F32 tMax) const
{
    return (bvhSimd() == BvhSimd::Avx) ? quadAnyAvx(*this, origin, dir, tMax) : quadAnyPortable(*this, origin, dir, tMax);
}

} // namespace FW
