// geometry/BvhTraversal.cpp: closest-hit and any-hit walks of the CPU BVH and its slab test.
#include "geometry/Bvh.hpp"

#include "geometry/traversal/AnyHit.hpp"
#include "geometry/traversal/BvhLaneTest.hpp"
#include "geometry/traversal/BvhLeafTest.hpp"
#include "geometry/traversal/BvhWalkImage.hpp"
#include "geometry/traversal/ClosestHit.hpp"
#include "geometry/traversal/WalkEntry.hpp"
#include "geometry/traversal/WalkStack.hpp"

#include <immintrin.h>

#include <cmath>
#include <limits>

namespace FW
{

namespace
{

constexpr F32 Inf = std::numeric_limits<F32>::infinity();

// max and min as the SSE instructions do them: the second operand when either is NaN. With -inf and +inf as the
// second operand they turn the NaN of 0 x infinity (a ray in a face's plane) into an unbounded interval.
inline F32 maxOr(F32 a, F32 b) { return (a > b) ? a : b; }
inline F32 minOr(F32 a, F32 b) { return (a < b) ? a : b; }

Vec3f inverse(const Vec3f& d) { return Vec3f(1.0f / d.x, 1.0f / d.y, 1.0f / d.z); }

// The ray as the pair test wants it. Per axis the node row is [min0, min1, max0, max1]; a ray going down the axis
// swaps the halves so that the near faces come first. The far half is multiplied by -invDir, which gives the
// exit distances negated (exactly), so one running max gathers both the entry and the negated exit.
struct PairRay
{
    __m128 o[3], inv[3];
    __m128i perm[3];            // vpermilps control: identity or halves swapped
    __m128 swap[3];             // the same choice as an all-ones mask, for the SSE2 form
};

PairRay pairRay(const Vec3f& o, const Vec3f& invDir)
{
    PairRay r;
    for (int k = 0; k < 3; k++)
    {
        bool down = std::signbit(invDir[k]);
        r.o[k] = _mm_set1_ps(o[k]);
        r.inv[k] = _mm_setr_ps(invDir[k], invDir[k], -invDir[k], -invDir[k]);
        r.perm[k] = down ? _mm_setr_epi32(2, 3, 0, 1) : _mm_setr_epi32(0, 1, 2, 3);
        r.swap[k] = _mm_castsi128_ps(_mm_set1_epi32(down ? -1 : 0));
    }
    return r;
}

// The slab test of both children of a pair node against [0, tLimit]; the same result and entry distances as
// Bvh::intersectBox: for a ray down an axis (min - o) x inv >= (max - o) x inv holds without rounding trouble, and
// _mm_max_ps returns its second operand on the NaN of 0 x infinity, so a ray in a face's plane leaves that axis
// unbounded. Writes max(entry, 0) of the two children to entry[0], entry[1]; returns bit k for child k.
inline U32 pairFinish(__m128 acc, F32 entry[4])
{
    __m128 exits = _mm_xor_ps(_mm_movehl_ps(acc, acc), _mm_set1_ps(-0.0f));
    _mm_storeu_ps(entry, acc);
    return (U32)_mm_movemask_ps(_mm_cmple_ps(acc, exits)) & 3u;
}

inline __m128 pairAxisSse(const F32* row, const PairRay& r, int k)
{
    __m128 box = _mm_load_ps(row);
    __m128 swapped = _mm_shuffle_ps(box, box, _MM_SHUFFLE(1, 0, 3, 2));
    box = _mm_or_ps(_mm_and_ps(r.swap[k], swapped), _mm_andnot_ps(r.swap[k], box));
    return _mm_mul_ps(_mm_sub_ps(box, r.o[k]), r.inv[k]);
}

inline U32 pairTestSse(const BvhPairNode& p, const PairRay& r, F32 tLimit, F32 entry[4])
{
    __m128 acc = _mm_setr_ps(0.0f, 0.0f, -tLimit, -tLimit);
    acc = _mm_max_ps(pairAxisSse(p.box[0], r, 0), acc);
    acc = _mm_max_ps(pairAxisSse(p.box[1], r, 1), acc);
    acc = _mm_max_ps(pairAxisSse(p.box[2], r, 2), acc);
    return pairFinish(acc, entry);
}

__attribute__((target("avx"))) inline __m128 pairAxisAvx(const F32* row, const PairRay& r, int k)
{
    return _mm_mul_ps(_mm_sub_ps(_mm_permutevar_ps(_mm_load_ps(row), r.perm[k]), r.o[k]), r.inv[k]);
}

__attribute__((target("avx"))) inline U32 pairTestAvx(const BvhPairNode& p, const PairRay& r, F32 tLimit, F32 entry[4])
{
    __m128 acc = _mm_setr_ps(0.0f, 0.0f, -tLimit, -tLimit);
    acc = _mm_max_ps(pairAxisAvx(p.box[0], r, 0), acc);
    acc = _mm_max_ps(pairAxisAvx(p.box[1], r, 1), acc);
    acc = _mm_max_ps(pairAxisAvx(p.box[2], r, 2), acc);
    return pairFinish(acc, entry);
}

template <bool Avx>
inline U32 pairTest(const BvhPairNode& p, const PairRay& r, F32 tLimit, F32 entry[4])
{
    if constexpr (Avx)
        return pairTestAvx(p, r, tLimit, entry);
    else
        return pairTestSse(p, r, tLimit, entry);
}

// Both children are fetched as soon as their links are known, before the box test says which of them the walk takes:
// the branch on its result is often guessed wrong, and a stacked child is usually popped soon.
__attribute__((always_inline)) inline void prefetchChildren(const BvhWalkLine* image, const BvhPairNode& p)
{
    walkimage::prefetch(image, p.child[0]);
    walkimage::prefetch(image, p.child[1]);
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

    const BvhWalkLine* image = bvh.walkImage().data();
    WalkStack<ClosestEntry> storage((size_t)bvh.depth() + 1);
    WalkStackTop<ClosestEntry> stack(storage);
    PairRay ray = pairRay(origin, invDir);
    ClosestHit hit{ t };
    closestHitWalk<Lanes>(image, bvh.walkRoot(), nodes[0].first, stack, origin, dir, hit, [&](S32& link, S32& first)
    {
        const BvhPairNode& p = *reinterpret_cast<const BvhPairNode*>(image + link);
        prefetchChildren(image, p);
        F32 e[4];
        U32 mask = pairTest<lanesUseAvx<Lanes>>(p, ray, hit.t, e);
        // The nearer child next (the first on a tie), the other one stacked. Branches rather than a computed
        // index, so that the next node's address is known before the box test finishes.
        if (mask == 3u)
        {
            if (e[1] < e[0])
            {
                stack.push(ClosestEntry{ p.child[0], p.first[0], e[0] });
                link = p.child[1];
                first = p.first[1];
            }
            else
            {
                stack.push(ClosestEntry{ p.child[1], p.first[1], e[1] });
                link = p.child[0];
                first = p.first[0];
            }
            return true;
        }
        if (mask == 1u)
        {
            link = p.child[0];
            first = p.first[0];
            return true;
        }
        if (mask == 2u)
        {
            link = p.child[1];
            first = p.first[1];
            return true;
        }
        return false;
    });
    return hit.finish(bvh.triangleIndices, t, u, v, triangle);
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

    const BvhWalkLine* image = bvh.walkImage().data();
    WalkStack<S32> storage((size_t)bvh.depth() + 1);
    WalkStackTop<S32> stack(storage);
    PairRay ray = pairRay(origin, invDir);
    return anyHitWalk<Lanes>(image, bvh.walkRoot(), stack, origin, dir, tMax, [&](S32& link)
    {
        const BvhPairNode& p = *reinterpret_cast<const BvhPairNode*>(image + link);
        prefetchChildren(image, p);
        F32 e[4];
        U32 mask = pairTest<lanesUseAvx<Lanes>>(p, ray, tMax, e);
        // The first child first, whatever the distances: without a limit that shrinks, the walk enters the same
        // nodes in any order, so the answer is the same. No branch on the mask either: both children are already
        // on their way (prefetchChildren), and a guessed branch would often be wrong.
        if (mask)
        {
            stack.pushIf(p.child[1], mask == 3u);
            link = (mask & 1u) ? p.child[0] : p.child[1];
            return true;
        }
        return false;
    });
}

} // namespace

bool Bvh::intersect(const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle) const
{
    return runWalk<closestWalk<lanetest::AvxLanes>, closestWalk<lanetest::PortableLanes>>(*this, origin, dir, t, u, v, triangle);
}

bool Bvh::intersectAny(const Vec3f& origin, const Vec3f& dir, F32 tMax) const
{
    return runWalk<anyWalk<lanetest::AvxLanes>, anyWalk<lanetest::PortableLanes>>(*this, origin, dir, tMax);
}

} // namespace FW
