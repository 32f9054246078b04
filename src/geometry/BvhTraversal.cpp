// geometry/BvhTraversal.cpp: closest-hit and any-hit walks of the CPU BVH and its slab test.
#include "geometry/Bvh.hpp"

#include "geometry/BvhLaneTest.hpp"
#include "geometry/BvhLeafTest.hpp"
#include "geometry/WalkStack.hpp"

#include <xmmintrin.h>

#include <limits>

namespace FW
{

namespace
{

constexpr F32 Big = 3.4028235e38f;
constexpr F32 Inf = std::numeric_limits<F32>::infinity();

// max and min as the SSE instructions do them: the second operand when either is NaN. With -inf and +inf as the
// second operand they turn the NaN of 0 x infinity (a ray in a face's plane) into an unbounded interval.
inline F32 maxOr(F32 a, F32 b) { return (a > b) ? a : b; }
inline F32 minOr(F32 a, F32 b) { return (a < b) ? a : b; }

Vec3f inverse(const Vec3f& d) { return Vec3f(1.0f / d.x, 1.0f / d.y, 1.0f / d.z); }

struct ClosestEntry
{
    S32 node;
    F32 entry;
};

// The ray broadcast for the two-box test.
struct SlabRay
{
    __m128 o[3], inv[3];
};

SlabRay slabRay(const Vec3f& o, const Vec3f& invDir)
{
    SlabRay r;
    for (int k = 0; k < 3; k++)
    {
        r.o[k] = _mm_set1_ps(o[k]);
        r.inv[k] = _mm_set1_ps(invDir[k]);
    }
    return r;
}

// Bvh::intersectBox on two sibling boxes at once (lanes 0 and 1), with the same operations in the same order, so
// the distances are the scalar test's to the bit. Returns bit 0 for the first box, bit 1 for the second.
inline U32 intersectSiblings(const BvhNode* c, const SlabRay& r, F32 tLimit, F32 entry[4])
{
    const __m128 posInf = _mm_set1_ps(Inf), negInf = _mm_set1_ps(-Inf);
    __m128 tn = negInf, tf = posInf;
    for (int k = 0; k < 3; k++)
    {
        __m128 lo = _mm_setr_ps(c[0].box.min[k], c[1].box.min[k], 0.0f, 0.0f);
        __m128 hi = _mm_setr_ps(c[0].box.max[k], c[1].box.max[k], 0.0f, 0.0f);
        __m128 t0 = _mm_mul_ps(_mm_sub_ps(lo, r.o[k]), r.inv[k]);
        __m128 t1 = _mm_mul_ps(_mm_sub_ps(hi, r.o[k]), r.inv[k]);
        tn = _mm_max_ps(tn, _mm_min_ps(_mm_max_ps(t0, negInf), _mm_max_ps(t1, negInf)));
        tf = _mm_min_ps(tf, _mm_max_ps(_mm_min_ps(t0, posInf), _mm_min_ps(t1, posInf)));
    }
    __m128 hit = _mm_and_ps(_mm_cmple_ps(tn, tf), _mm_cmple_ps(tn, _mm_set1_ps(tLimit)));
    hit = _mm_and_ps(hit, _mm_cmpge_ps(tf, _mm_setzero_ps()));
    _mm_storeu_ps(entry, tn);
    return (U32)_mm_movemask_ps(hit) & 3u;
}

} // namespace

bool Bvh::intersectBox(const AABB& box, const Vec3f& o, const Vec3f& invDir, F32 tLimit, F32& tEntry, F32& tExit)
{
    F32 tNear = -Inf, tFar = Inf;
    for (int k = 0; k < 3; k++)
    {
        F32 t0 = (box.min[k] - o[k]) * invDir[k];
        F32 t1 = (box.max[k] - o[k]) * invDir[k];
        tNear = max(tNear, min(maxOr(t0, -Inf), maxOr(t1, -Inf)));
        tFar = min(tFar, max(minOr(t0, Inf), minOr(t1, Inf)));
    }
    tEntry = tNear;
    tExit = tFar;
    return tNear <= tFar && tNear <= tLimit && tFar >= 0.0f;
}

namespace
{

template <class Lanes>
inline bool closestWalk(const Bvh& bvh, const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle)
{
    const std::vector<BvhNode>& nodes = bvh.nodes;
    if (nodes.empty())
        return triangle != -1;
    Vec3f invDir = inverse(dir);
    F32 entry, exit;
    if (!Bvh::intersectBox(nodes[0].box, origin, invDir, t, entry, exit))
        return triangle != -1;

    WalkStack<ClosestEntry> stack((size_t)bvh.depth() + 1);
    SlabRay ray = slabRay(origin, invDir);
    F32 best = t;
    S32 ni = 0;
    for (;;)
    {
        const BvhNode& node = nodes[(size_t)ni];
        if (!node.isLeaf())
        {
            S32 c = node.child;
            F32 e[4];
            U32 mask = intersectSiblings(&nodes[(size_t)c], ray, best, e);
            bool h0 = (mask & 1u) != 0, h1 = (mask & 2u) != 0;
            F32 d0 = h0 ? max(e[0], 0.0f) : Big, d1 = h1 ? max(e[1], 0.0f) : Big;
            if (h0 || h1)
            {
                if (d0 <= d1)
                {
                    if (h1)
                        stack.push(ClosestEntry{ c + 1, d1 });
                    ni = c;
                }
                else
                {
                    if (h0)
                        stack.push(ClosestEntry{ c, d0 });
                    ni = c + 1;
                }
                continue;
            }
        }
        else
        {
            F32 lt, lu, lv;
            S32 lane = lanetest::leafClosest<Lanes>(bvh.leafBlocks[(size_t)node.block()], origin, dir, best, lt, lu, lv);
            if (lane >= 0)
            {
                best = t = lt;
                u = lu;
                v = lv;
                triangle = bvh.triangleIndices[(size_t)(node.first + lane)];
            }
        }
        // Pop, skipping subtrees that start beyond the best hit so far.
        for (;;)
        {
            if (stack.empty())
                return triangle != -1;
            ClosestEntry e = stack.pop();
            if (e.entry <= best)
            {
                ni = e.node;
                break;
            }
        }
    }
}

template <class Lanes>
inline bool anyWalk(const Bvh& bvh, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    const std::vector<BvhNode>& nodes = bvh.nodes;
    if (nodes.empty())
        return false;
    Vec3f invDir = inverse(dir);
    F32 entry, exit;
    if (!Bvh::intersectBox(nodes[0].box, origin, invDir, tMax, entry, exit))
        return false;

    WalkStack<S32> stack((size_t)bvh.depth() + 1);
    SlabRay ray = slabRay(origin, invDir);
    S32 ni = 0;
    for (;;)
    {
        const BvhNode& node = nodes[(size_t)ni];
        if (!node.isLeaf())
        {
            S32 c = node.child;
            F32 e[4];
            U32 mask = intersectSiblings(&nodes[(size_t)c], ray, tMax, e);
            bool h0 = (mask & 1u) != 0, h1 = (mask & 2u) != 0;
            if (h0 && h1)
            {
                bool firstNearer = max(e[0], 0.0f) <= max(e[1], 0.0f);
                stack.push(firstNearer ? c + 1 : c);
                ni = firstNearer ? c : c + 1;
                continue;
            }
            if (h0 || h1)
            {
                ni = h0 ? c : c + 1;
                continue;
            }
        }
        else if (lanetest::leafAny<Lanes>(bvh.leafBlocks[(size_t)node.block()], origin, dir, tMax))
            return true;
        if (stack.empty())
            return false;
        ni = stack.pop();
    }
}

// Each walk compiled twice, with the leaf test inlined: once for AVX, once portable.
__attribute__((target("avx"), flatten)) bool closestAvx(const Bvh& bvh, const Vec3f& o, const Vec3f& d, F32& t, F32& u, F32& v, S32& tri)
{
    return closestWalk<lanetest::AvxLanes>(bvh, o, d, t, u, v, tri);
}

__attribute__((flatten)) bool closestPortable(const Bvh& bvh, const Vec3f& o, const Vec3f& d, F32& t, F32& u, F32& v, S32& tri)
{
    return closestWalk<lanetest::PortableLanes>(bvh, o, d, t, u, v, tri);
}

__attribute__((target("avx"), flatten)) bool anyAvx(const Bvh& bvh, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    return anyWalk<lanetest::AvxLanes>(bvh, o, d, tMax);
}

__attribute__((flatten)) bool anyPortable(const Bvh& bvh, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    return anyWalk<lanetest::PortableLanes>(bvh, o, d, tMax);
}

} // namespace

bool Bvh::intersect(const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle) const
{
    return (bvhSimd() == BvhSimd::Avx) ? closestAvx(*this, origin, dir, t, u, v, triangle) : closestPortable(*this, origin, dir, t, u, v, triangle);
}

bool Bvh::intersectAny(const Vec3f& origin, const Vec3f& dir, F32 tMax) const
{
    return (bvhSimd() == BvhSimd::Avx) ? anyAvx(*this, origin, dir, tMax) : anyPortable(*this, origin, dir, tMax);
}

} // namespace FW
