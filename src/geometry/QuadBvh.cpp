// geometry/QuadBvh.cpp: the collapse of a Bvh into four-wide nodes, the four-wide box test and the two walks.
#include "geometry/QuadBvh.hpp"

#include "geometry/traversal/AnyHit.hpp"
#include "geometry/traversal/BvhLaneTest.hpp"
#include "geometry/traversal/BvhLeafTest.hpp"
#include "geometry/traversal/BvhWalkImage.hpp"
#include "geometry/traversal/ClosestHit.hpp"
#include "geometry/traversal/WalkEntry.hpp"
#include "geometry/traversal/WalkStack.hpp"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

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

} // namespace

QuadBvh::QuadBvh(const Bvh& bvh)
:   leafBlocks      (bvh.leafBlocks),
    triangleIndices (bvh.triangleIndices),
    triangles       (bvh.triangles)
{
    if (bvh.nodes.empty())
        return;
    nodes.resize(bvh.nodes.size());
    std::vector<S32> ends = bvh.rangeEnds(), counts(bvh.nodes.size(), 0);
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
            counts[(size_t)e.quad] = ends[(size_t)e.node] - b.first;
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
    counts.resize((size_t)next);
    makeWalkImage(counts);
}

void QuadBvh::makeWalkImage(const std::vector<S32>& counts)
{
    m_walk.clear();
    m_walkRoot = 0;
    if (nodes.empty())
        return;
    auto leafLink = [&](S32 quad) { return walkimage::appendLeaf(m_walk, leafBlocks[(size_t)(nodes[(size_t)quad].child & 0x7FFFFFFF)], counts[(size_t)quad]); };
    size_t lines = 0;
    for (size_t i = 0; i < nodes.size(); i++)
        lines += nodes[i].isLeaf() ? (size_t)walkimage::packedLines(max(1, min(8, counts[i]))) : WalkNodeLines;
    walkimage::reserveLines(m_walk, lines);
    if (nodes[0].isLeaf())
    {
        m_walkRoot = leafLink(0);
        return;
    }
    // Depth first, children in lane order: a walk node, the packed leaves it links to, then its first inner child.
    const F32 inf = std::numeric_limits<F32>::infinity();
    struct Entry { S32 quad; S32 parentLine; S32 slot; S32 parentCount; };
    std::vector<Entry> stack{ Entry{ 0, -1, 0, 0 } };
    while (!stack.empty())
    {
        Entry e = stack.back();
        stack.pop_back();
        const QuadBvhNode& q = nodes[(size_t)e.quad];
        S32 line = walkimage::appendLines(m_walk, WalkNodeLines);
        if (e.parentLine >= 0)
        {
            // Its slot in the parent, and the unused lanes there when it is lane 0.
            QuadBvhWalkNode* parent = reinterpret_cast<QuadBvhWalkNode*>(&m_walk[(size_t)e.parentLine]);
            parent->child[e.slot] = line;
            for (S32 k = e.parentCount; e.slot == 0 && k < 4; k++)
                parent->child[k] = line;
        }
        QuadBvhWalkNode w;
        for (S32 k = 0; k < 4; k++)
        {
            bool used = k < q.count();
            S32 src = used ? k : 0;
            for (int a = 0; a < QuadBvhNode::NumArrays; a++)
                w.box[a][k] = used ? q.box[a][k] : (a < QuadBvhNode::MaxX) ? inf : -inf;
            const QuadBvhNode& c = nodes[(size_t)(q.child + src)];
            w.first[k] = c.first;
            w.child[k] = (used && c.isLeaf()) ? leafLink(q.child + k) : 0;
        }
        for (S32 k = q.count(); k < 4; k++)
            w.child[k] = w.child[0];
        std::memcpy(&m_walk[(size_t)line], &w, sizeof(w));
        for (S32 k = q.count() - 1; k >= 0; k--)
            if (!nodes[(size_t)(q.child + k)].isLeaf())
                stack.push_back(Entry{ q.child + k, line, k, q.count() });
    }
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

// Every child is fetched as soon as the links are known, before the box test says which of them the walk takes.
__attribute__((always_inline)) inline void prefetchChildren(const BvhWalkLine* image, const QuadBvhWalkNode& node)
{
    for (int k = 0; k < 4; k++)
        walkimage::prefetch(image, node.child[k]);
}

// The ray as the walks' box test wants it: per axis the row of the near faces (min when the ray goes up the axis,
// max when it goes down) and of the far faces, so that no min or max of the two is needed.
struct WalkRay
{
    __m128 o[3], inv[3];
    int near[3], far[3];
};

WalkRay walkRay(const Vec3f& o, const Vec3f& invDir)
{
    WalkRay r;
    for (int k = 0; k < 3; k++)
    {
        bool down = std::signbit(invDir[k]);
        r.o[k] = _mm_set1_ps(o[k]);
        r.inv[k] = _mm_set1_ps(invDir[k]);
        r.near[k] = (down ? QuadBvhNode::MaxX : QuadBvhNode::MinX) + k;
        r.far[k] = (down ? QuadBvhNode::MinX : QuadBvhNode::MaxX) + k;
    }
    return r;
}

// quadBoxes on a walk node, with the same hits and distances: near faces give the entry, far faces the exit (no
// rounding can order them otherwise), and _mm_max_ps / _mm_min_ps return their second operand on the NaN of
// 0 x infinity, so a ray in a face's plane leaves that axis unbounded.
inline U32 walkBoxes(const QuadBvhWalkNode& node, const WalkRay& r, F32 tLimit, F32 tNear[4])
{
    __m128 tn = _mm_setzero_ps(), tf = _mm_set1_ps(tLimit);
    tn = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[r.near[0]]), r.o[0]), r.inv[0]), tn);
    tf = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[r.far[0]]), r.o[0]), r.inv[0]), tf);
    tn = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[r.near[1]]), r.o[1]), r.inv[1]), tn);
    tf = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[r.far[1]]), r.o[1]), r.inv[1]), tf);
    tn = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[r.near[2]]), r.o[2]), r.inv[2]), tn);
    tf = _mm_min_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.box[r.far[2]]), r.o[2]), r.inv[2]), tf);
    _mm_storeu_ps(tNear, tn);
    return (U32)_mm_movemask_ps(_mm_cmple_ps(tn, tf));
}

template <class Lanes>
inline bool quadClosestWalk(const QuadBvh& bvh, const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle)
{
    const auto& nodes = bvh.nodes;
    if (nodes.empty())
        return triangle != -1;
    const BvhWalkLine* image = bvh.walkImage().data();
    WalkRay ray = walkRay(origin, Vec3f(1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z));
    WalkStack<ClosestEntry> storage(3 * (size_t)bvh.depth() + 1);
    WalkStackTop<ClosestEntry> stack(storage);
    ClosestHit hit{ t };
    // The root has no box of its own; the nearest hit child is walked next without a trip through the stack.
    closestHitWalk<Lanes>(image, bvh.walkRoot(), nodes[0].first, stack, origin, dir, hit, [&](S32& link, S32& first)
    {
        const QuadBvhWalkNode& node = *reinterpret_cast<const QuadBvhWalkNode*>(image + link);
        prefetchChildren(image, node);
        F32 tNear[4];
        U32 mask = walkBoxes(node, ray, hit.t, tNear);
        // One hit child, the common case, by branches: the next node's address is then known before the test ends.
        if (mask == 1u) { link = node.child[0]; first = node.first[0]; return true; }
        if (mask == 2u) { link = node.child[1]; first = node.first[1]; return true; }
        if (mask == 4u) { link = node.child[2]; first = node.first[2]; return true; }
        if (mask == 8u) { link = node.child[3]; first = node.first[3]; return true; }
        if (__builtin_popcount(mask) == 2)
        {
            // Two hit children: the nearer one next by a branch, the other stacked.
            S32 a = __builtin_ctz(mask), b = 31 - __builtin_clz(mask);
            if (tNear[b] < tNear[a])
                std::swap(a, b);
            stack.push(ClosestEntry{ node.child[b], node.first[b], tNear[b] });
            link = node.child[a];
            first = node.first[a];
            return true;
        }
        if (mask)
        {
            // Far to near, so that the nearest child is walked first and the next nearest popped next.
            ClosestEntry hits[4];
            S32 n = 0;
            for (; mask; mask &= mask - 1)
            {
                S32 k = __builtin_ctz(mask);
                ClosestEntry h{ node.child[k], node.first[k], tNear[k] };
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
            link = hits[n - 1].link;
            first = hits[n - 1].first;
            return true;
        }
        return false;
    });
    return hit.finish(bvh.triangleIndices, t, u, v, triangle);
}

template <class Lanes>
inline bool quadAnyWalk(const QuadBvh& bvh, const Vec3f& origin, const Vec3f& dir, F32 tMax)
{
    const auto& nodes = bvh.nodes;
    if (nodes.empty())
        return false;
    const BvhWalkLine* image = bvh.walkImage().data();
    WalkRay ray = walkRay(origin, Vec3f(1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z));
    WalkStack<S32> storage(3 * (size_t)bvh.depth() + 1);
    WalkStackTop<S32> stack(storage);
    return anyHitWalk<Lanes>(image, bvh.walkRoot(), stack, origin, dir, tMax, [&](S32& link)
    {
        const QuadBvhWalkNode& node = *reinterpret_cast<const QuadBvhWalkNode*>(image + link);
        prefetchChildren(image, node);
        F32 tNear[4];
        U32 mask = walkBoxes(node, ray, tMax, tNear);
        if (mask)
        {
            // Every hit child stacked in lane order, the last one walked at once; without branches, as in the
            // Bvh's walk.
            S32 last = 31 - __builtin_clz(mask);
            U32 rest = mask & ~(1u << last);
            for (int k = 0; k < 3; k++)
                stack.pushIf(node.child[k], (rest >> k) & 1u);
            link = node.child[last];
            return true;
        }
        return false;
    });
}

} // namespace

U32 QuadBvh::intersectBoxes(const QuadBvhNode& node, const QuadBvhRay& ray, F32 tNear[4])
{
    return quadBoxes(node, ray, tNear);
}

bool QuadBvh::intersect(const Vec3f& origin, const Vec3f& dir, F32& t, F32& u, F32& v, S32& triangle) const
{
    return runWalk<quadClosestWalk<lanetest::AvxLanes>, quadClosestWalk<lanetest::PortableLanes>>(*this, origin, dir, t, u, v, triangle);
}

bool QuadBvh::intersectAny(const Vec3f& origin, const Vec3f& dir, F32 tMax) const
{
    return runWalk<quadAnyWalk<lanetest::AvxLanes>, quadAnyWalk<lanetest::PortableLanes>>(*this, origin, dir, tMax);
}

} // namespace FW
