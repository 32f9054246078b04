// geometry/SplitBvh.cpp: the binned SAH and spatial-split search, the three partitions and the build loop.
#include "geometry/SplitBvh.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace FW
{

namespace
{

constexpr F32 Big = 3.4028235e38f;
const Vec4f ResetMin(Big, Big, Big, 0.0f);
const Vec4f ResetMax(-Big, -Big, -Big, 0.0f);

// The working record of one bin of a split search.
struct SplitBvhBin
{
    Vec4f   min, max;           // the bin's box
    Vec4f   rightMin, rightMax; // union of this bin and all bins above it
    S32     count;              // object: references in the bin; spatial: references entering here
    S32     rightCount;         // object: references here and above; spatial: exiting here, then summed from the top

    void reset(void) { min = rightMin = ResetMin; max = rightMax = ResetMax; count = rightCount = 0; }
};

typedef std::vector<SplitBvhBin, aligned_allocator<SplitBvhBin>> BinArray;

F32 area(const Vec4f& mn, const Vec4f& mx)
{
    Vec4f e = mx - mn;
    return 2.0f * ((e.y + e.z) * e.x + e.y * e.z);
}

Vec4f centroid(const SplitBvhReference& r) { return (r.min + r.max) * 0.5f; }

// trunc(v) clamped to [0, numBins - 1]; NaN (0 x inf from a tiny extent) goes to bin 0, so no caller sees a wild index.
S32 binIndex(F32 v, S32 numBins)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= (F32)numBins)
        return numBins - 1;
    return (S32)v;
}

struct ObjectSplit
{
    bool    found = false;
    F32     cost = Big;
    S32     bin = -1;
    S32     axis = -1;
    Vec4f   leftMin, leftMax, rightMin, rightMax;
    Vec4f   cmin, cmax;         // centroid bounds the bins were made over
};

struct SpatialSplit
{
    bool    found = false;
    F32     cost = Big;
    S32     axis = -1;
    F32     pos = 0.0f;
    S32     leftCount = 0, rightCount = 0;
    Vec4f   leftMin, leftMax, rightMin, rightMax;
};

// Corner bounds of a triangle in the float range: NaN coordinates are ignored (a corner with all NaN gives 0) and
// infinities become +-3.4028235e38, so that every later centroid and extent is ordered and finite-bounded.
void triangleBounds(const BvhTriangle& t, Vec4f& mn, Vec4f& mx)
{
    mn = Vec4f();
    mx = Vec4f();
    for (int k = 0; k < 3; k++)
    {
        bool any = false;
        F32 lo = Big, hi = -Big;
        for (int c = 0; c < 3; c++)
        {
            F32 v = t.vertices[c].p[k];
            if (v != v)
                continue;
            v = clamp(v, -Big, Big);
            lo = min(lo, v);
            hi = max(hi, v);
            any = true;
        }
        mn[k] = any ? lo : 0.0f;
        mx[k] = any ? hi : 0.0f;
    }
}

} // namespace

bool SplitBvhCentroidOrder::operator()(S32 a, S32 b) const
{
    const SplitBvhReference& ra = bvh->references[(size_t)a];
    const SplitBvhReference& rb = bvh->references[(size_t)b];
    return (ra.min[axis] + ra.max[axis]) * 0.5f < (rb.min[axis] + rb.max[axis]) * 0.5f;
}

void sortReferencesMultithreaded(std::vector<S32>::iterator begin, std::vector<S32>::iterator end, const SplitBvhCentroidOrder& order)
{
    S64 n = end - begin;
    S64 numChunks = max<S64>(omp_get_max_threads(), 1);
    if (n <= 1)
        return;
    S64 chunk = n / numChunks;
    if (chunk == 0)
    {
        std::stable_sort(begin, end, order);
        return;
    }

    // Run boundaries: chunk i is [i * chunk, (i + 1) * chunk), the last one takes the rest.
    std::vector<S64> bounds;
    for (S64 i = 0; i < numChunks; i++)
        bounds.push_back(i * chunk);
    bounds.push_back(n);
    for (size_t i = 0; i + 1 < bounds.size(); i++)
        std::stable_sort(begin + bounds[i], begin + bounds[i + 1], order);

    // Stable merges of neighbouring runs keep equal keys in their original order, so the result equals one
    // stable sort of the whole range whatever the chunk count.
    while (bounds.size() > 2)
    {
        std::vector<S64> merged;
        size_t i = 0;
        for (; i + 2 < bounds.size(); i += 2)
        {
            std::inplace_merge(begin + bounds[i], begin + bounds[i + 1], begin + bounds[i + 2], order);
            merged.push_back(bounds[i]);
        }
        for (; i < bounds.size(); i++)
            merged.push_back(bounds[i]);
        bounds.swap(merged);
    }
}

SplitBvh::SplitBvh(const std::vector<BvhTriangle>* tris, S32 bins, S32 leafSize)
:   triangles           (tris),
    nodeCount           (0),
    leafReferenceCount  (0),
    leafCount           (0),
    numBins             (bins),
    maxLeafSize         (leafSize)
{
    if (numBins < 2)
        throw std::invalid_argument("SplitBvh: numBins must be at least 2");
    if (maxLeafSize < 1)
        throw std::invalid_argument("SplitBvh: maxLeafSize must be at least 1");
    build();
}

std::pair<Vec4f, Vec4f> SplitBvh::computeBounds(std::vector<S32> list) const
{
    Vec4f mn = ResetMin, mx = ResetMax;
    for (S32 i : list)
    {
        mn = min(mn, references[(size_t)i].min);
        mx = max(mx, references[(size_t)i].max);
    }
    return std::make_pair(mn, mx);
}

F64 SplitBvh::sahCost(void) const
{
    if (nodeCount == 0)
        return 0.0;
    F64 rootArea = area(nodes[0].min, nodes[0].max);
    if (!(rootArea > 0.0))
        return (F64)leafReferenceCount;
    F64 cost = 0.0;
    for (S64 i = 0; i < nodeCount; i++)
    {
        const SplitBvhNode& node = nodes[(size_t)i];
        F64 a = area(node.min, node.max) / rootArea;
        cost += node.isLeaf() ? a * (F64)node.references.size() : a;
    }
    return cost;
}

void SplitBvh::build(void)
{
    size_t n = triangles ? triangles->size() : 0;
    references.clear();
    references.reserve(2 * n);
    references.resize(n);
    for (size_t i = 0; i < n; i++)
    {
        references[i].triangle = (S32)i;
        triangleBounds((*triangles)[i], references[i].min, references[i].max);
    }

    nodes.clear();
    nodes.resize(max<size_t>(3 * n, 1));
    nodeCount = 0;
    leafReferenceCount = 0;
    leafCount = 0;

    if (n == 0)
    {
        nodes[0].child = SplitBvhNode::LeafBit;
        nodeCount = 1;
        leafCount = 1;
        return;
    }

    std::vector<S32> all(n);
    std::iota(all.begin(), all.end(), 0);
    std::pair<Vec4f, Vec4f> rootBox = computeBounds(all);
    F32 rootArea = area(rootBox.first, rootBox.second);
    nodes[0].min = rootBox.first;
    nodes[0].max = rootBox.second;
    nodes[0].references = std::move(all);
    nodes[0].child = SplitBvhNode::LeafBit;
    nodeCount = 1;

    // Spatial splits never take the reference array past this, so duplication is bounded whatever the input;
    // a straddling reference that may not be split moves whole to its cheaper side.
    const size_t referenceBudget = 2 * n;
    const F32 binWidth = 1.0f / (F32)numBins;
    BinArray bins((size_t)numBins);
    std::vector<S64> stack;
    stack.reserve(128);
    stack.push_back(0);
    std::vector<S32> left, right, pendingSplits;

    while (!stack.empty())
    {
        S64 ni = stack.back();
        stack.pop_back();
        size_t count = nodes[(size_t)ni].references.size();
        if (count <= (size_t)maxLeafSize)
        {
            leafReferenceCount += count;
            leafCount += 1;
            continue;
        }

        std::vector<S32> refs = std::move(nodes[(size_t)ni].references);
        nodes[(size_t)ni].references = std::vector<S32>();
        Vec4f nmin = nodes[(size_t)ni].min, nmax = nodes[(size_t)ni].max;
        S32 nrefs = (S32)refs.size();

        // [SECTION] Object split search
        ObjectSplit obj;
        obj.cmin = ResetMin;
        obj.cmax = ResetMax;
        for (S32 r : refs)
        {
            Vec4f c = centroid(references[(size_t)r]);
            obj.cmin = min(obj.cmin, c);
            obj.cmax = max(obj.cmax, c);
        }
        for (S32 a = 0; a < 3; a++)
        {
            F32 ext = obj.cmax[a] - obj.cmin[a];
            if (!(ext > 0.0f))
                continue;
            F32 inv = 1.0f / ext;
            for (SplitBvhBin& b : bins)
                b.reset();
            for (S32 r : refs)
            {
                const SplitBvhReference& ref = references[(size_t)r];
                SplitBvhBin& b = bins[(size_t)binIndex((centroid(ref)[a] - obj.cmin[a]) * inv * (F32)numBins, numBins)];
                b.count++;
                b.min = min(b.min, ref.min);
                b.max = max(b.max, ref.max);
            }
            SplitBvhBin& top = bins[(size_t)numBins - 1];
            top.rightMin = top.min;
            top.rightMax = top.max;
            top.rightCount = top.count;
            for (S32 b = numBins - 2; b >= 0; b--)
            {
                bins[(size_t)b].rightMin = min(bins[(size_t)b].min, bins[(size_t)b + 1].rightMin);
                bins[(size_t)b].rightMax = max(bins[(size_t)b].max, bins[(size_t)b + 1].rightMax);
                bins[(size_t)b].rightCount = bins[(size_t)b].count + bins[(size_t)b + 1].rightCount;
            }
            Vec4f lmin = ResetMin, lmax = ResetMax;
            for (S32 i = 0; i + 1 < numBins; i++)
            {
                lmin = min(lmin, bins[(size_t)i].min);
                lmax = max(lmax, bins[(size_t)i].max);
                const SplitBvhBin& rb = bins[(size_t)i + 1];
                S32 rc = rb.rightCount;
                S32 lc = nrefs - rc;
                if (lc == 0 || rc == 0) // an empty right side costs NaN (0 x inf) and could never win anyway
                    continue;
                F32 cost = (F32)rc * area(rb.rightMin, rb.rightMax) + (F32)lc * area(lmin, lmax);
                if (cost < obj.cost)
                {
                    obj.found = true;
                    obj.cost = cost;
                    obj.bin = i;
                    obj.axis = a;
                    obj.leftMin = lmin;
                    obj.leftMax = lmax;
                    obj.rightMin = rb.rightMin;
                    obj.rightMax = rb.rightMax;
                }
            }
        }

        // [SECTION] Spatial split search, only where the object split's children overlap noticeably
        SpatialSplit sp;
        bool spatialSearch = false;
        if (obj.found)
        {
            Vec4f omin = max(obj.leftMin, obj.rightMin);
            Vec4f omax = min(obj.leftMax, obj.rightMax);
            if (omax.x > omin.x && omax.y > omin.y && omax.z > omin.z)
                spatialSearch = (area(omin, omax) / rootArea >= 1e-5f);
        }
        if (spatialSearch)
        {
            for (S32 a = 0; a < 3; a++)
            {
                F32 ext = nmax[a] - nmin[a];
                if (!(ext > 0.0f) || !std::isfinite(ext))
                    continue;
                F32 inv = 1.0f / ext;
                for (SplitBvhBin& b : bins)
                    b.reset();
                for (S32 r : refs)
                {
                    const SplitBvhReference& ref = references[(size_t)r];
                    S32 entry = binIndex((ref.min[a] - nmin[a]) * inv * (F32)numBins, numBins);
                    S32 exit = binIndex((ref.max[a] - nmin[a]) * inv * (F32)numBins, numBins);
                    for (S32 j = entry; j <= exit; j++)
                    {
                        SplitBvhBin& b = bins[(size_t)j];
                        b.min = min(b.min, ref.min);
                        b.max = max(b.max, ref.max);
                        F32 lo = (F32)j * ext * binWidth + nmin[a];
                        F32 hi = (F32)(j + 1) * ext * binWidth + nmin[a];
                        if (lo > b.min[a])
                            b.min[a] = lo;
                        if (hi < b.max[a])
                            b.max[a] = hi;
                    }
                    bins[(size_t)entry].count++;
                    bins[(size_t)exit].rightCount++;
                }
                SplitBvhBin& top = bins[(size_t)numBins - 1];
                top.rightMin = top.min;
                top.rightMax = top.max;
                for (S32 b = numBins - 2; b >= 0; b--)
                {
                    bins[(size_t)b].rightMin = min(bins[(size_t)b].min, bins[(size_t)b + 1].rightMin);
                    bins[(size_t)b].rightMax = max(bins[(size_t)b].max, bins[(size_t)b + 1].rightMax);
                    bins[(size_t)b].rightCount += bins[(size_t)b + 1].rightCount;
                }
                Vec4f lmin = ResetMin, lmax = ResetMax;
                S32 lc = 0;
                for (S32 i = 0; i + 1 < numBins; i++)
                {
                    lc += bins[(size_t)i].count;
                    lmin = min(lmin, bins[(size_t)i].min);
                    lmax = max(lmax, bins[(size_t)i].max);
                    const SplitBvhBin& rb = bins[(size_t)i + 1];
                    S32 rc = rb.rightCount;
                    F32 cost = area(lmin, lmax) * (F32)lc + area(rb.rightMin, rb.rightMax) * (F32)rc;
                    if (cost < sp.cost)
                    {
                        sp.found = true;
                        sp.cost = cost;
                        sp.axis = a;
                        sp.pos = rb.rightMin[a];
                        sp.leftCount = lc;
                        sp.rightCount = rc;
                        sp.leftMin = lmin;
                        sp.leftMax = lmax;
                        sp.rightMin = rb.rightMin;
                        sp.rightMax = rb.rightMax;
                    }
                }
            }
        }

        // [SECTION] Partitions
        left.clear();
        right.clear();
        pendingSplits.clear();
        Vec4f lmin, lmax, rmin, rmax;
        bool done = false;

        if (spatialSearch && sp.found && sp.cost <= obj.cost)
        {
            // Decided on trial first: a spatial partition is kept only when both children come out with fewer
            // references than the node, which bounds the depth by the reference count and rules out the
            // one-sided split that would otherwise repeat for ever.
            S32 a = sp.axis;
            F32 M = sp.pos, Cs = sp.cost;
            S32 L = sp.leftCount, R = sp.rightCount;
            lmin = sp.leftMin; lmax = sp.leftMax; rmin = sp.rightMin; rmax = sp.rightMax;
            F32 AL = area(lmin, lmax), AR = area(rmin, rmax);
            size_t nextIndex = references.size();
            for (S32 r : refs)
            {
                const SplitBvhReference& ref = references[(size_t)r];
                if (ref.max[a] <= M)
                {
                    left.push_back(r);
                    continue;
                }
                if (ref.min[a] >= M)
                {
                    right.push_back(r);
                    continue;
                }
                Vec4f ulmin = min(lmin, ref.min), ulmax = max(lmax, ref.max);
                Vec4f urmin = min(rmin, ref.min), urmax = max(rmax, ref.max);
                F32 C1 = (F32)(R - 1) * AR + (F32)L * area(ulmin, ulmax);
                F32 C2 = (F32)(L - 1) * AL + (F32)R * area(urmin, urmax);
                bool mayDuplicate = nextIndex < referenceBudget;
                if ((C1 < Cs && C1 <= C2) || (!mayDuplicate && C1 <= C2))
                {
                    left.push_back(r);
                    lmin = ulmin; lmax = ulmax; AL = area(lmin, lmax);
                    R -= 1;
                    Cs = C1;
                }
                else if ((C2 <= C1 && C2 < Cs) || !mayDuplicate)
                {
                    right.push_back(r);
                    rmin = urmin; rmax = urmax; AR = area(rmin, rmax);
                    L -= 1;
                    Cs = C2;
                }
                else
                {
                    left.push_back(r);
                    right.push_back((S32)nextIndex++);
                    pendingSplits.push_back(r);
                }
            }

            if (left.size() < refs.size() && right.size() < refs.size())
            {
                for (S32 r : pendingSplits)
                {
                    SplitBvhReference copy = references[(size_t)r]; // copied before the append may move the array
                    references[(size_t)r].max[a] = min(references[(size_t)r].max[a], M);
                    copy.min[a] = max(copy.min[a], M);
                    references.push_back(copy);
                }
                // The bins clip at slab planes computed in float; widen by the references themselves so that a
                // child's box always contains its references' boxes.
                for (S32 r : left)  { lmin = min(lmin, references[(size_t)r].min); lmax = max(lmax, references[(size_t)r].max); }
                for (S32 r : right) { rmin = min(rmin, references[(size_t)r].min); rmax = max(rmax, references[(size_t)r].max); }
                done = true;
            }
            else
            {
                left.clear();
                right.clear();
            }
        }

        if (!done && obj.found)
        {
            S32 a = obj.axis;
            F32 inv = 1.0f / (obj.cmax[a] - obj.cmin[a]);
            for (S32 r : refs)
            {
                S32 b = binIndex((centroid(references[(size_t)r])[a] - obj.cmin[a]) * inv * (F32)numBins, numBins);
                (b > obj.bin ? right : left).push_back(r);
            }
            lmin = obj.leftMin; lmax = obj.leftMax; rmin = obj.rightMin; rmax = obj.rightMax;
            done = true;
        }

        if (!done)
        {
            // Median split: every centroid is equal on every axis (or no split had a finite cost).
            Vec4f e = nmax - nmin;
            S32 a = (e.y >= e.x && e.y >= e.z) ? 1 : (e.z >= e.x && e.z >= e.y) ? 2 : 0;
            sortReferencesMultithreaded(refs.begin(), refs.end(), SplitBvhCentroidOrder{ a, this });
            size_t half = refs.size() / 2;
            left.assign(refs.begin(), refs.begin() + (S64)half);
            right.assign(refs.begin() + (S64)half, refs.end());
            std::pair<Vec4f, Vec4f> lb = computeBounds(left), rb = computeBounds(right);
            lmin = lb.first; lmax = lb.second; rmin = rb.first; rmax = rb.second;
        }

        // [SECTION] Children
        if ((size_t)nodeCount + 2 > nodes.size())
            nodes.resize(nodes.size() * 2);
        S64 li = nodeCount, ri = nodeCount + 1;
        nodes[(size_t)li].min = lmin;
        nodes[(size_t)li].max = lmax;
        nodes[(size_t)li].references = left;
        nodes[(size_t)li].child = SplitBvhNode::LeafBit;
        nodes[(size_t)ri].min = rmin;
        nodes[(size_t)ri].max = rmax;
        nodes[(size_t)ri].references = right;
        nodes[(size_t)ri].child = SplitBvhNode::LeafBit;
        nodes[(size_t)ni].child = (S32)li;
        stack.push_back(li);
        stack.push_back(ri);
        nodeCount += 2;
    }
}

} // namespace FW
