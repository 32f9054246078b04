// geometry/SplitBvh.cpp: the build steps: references and root, the object and spatial searches over one shared bin sweep, the three partitions and the children.
#include "geometry/SplitBvh.hpp"

#include "geometry/BinIndex.hpp"
#include "geometry/ChunkedSort.hpp"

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
    chunkedStableSort(begin, end, order);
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

namespace
{

// The bin sweep shared by both searches. Before it each bin holds its box, `count` (references that start in it:
// the object search's members, the spatial search's entries) and `rightCount` (references that end in it: the
// object search's members again, the spatial search's exits). It accumulates the right-hand unions and counts from
// the top bin down, then tries every plane between bins 0..i and i+1.. and keeps the cheapest strictly below
// `best`. An empty side is skipped: its box is the reset box, whose area times 0 would be NaN.
struct BinSweep
{
    bool    found = false;
    F32     cost;
    S32     bin = -1;                               // the last bin of the left side
    S32     leftCount = 0, rightCount = 0;
    Vec4f   leftMin, leftMax, rightMin, rightMax;
};

BinSweep sweepBins(BinArray& bins, F32 best)
{
    S32 numBins = (S32)bins.size();
    SplitBvhBin& top = bins[(size_t)numBins - 1];
    top.rightMin = top.min;
    top.rightMax = top.max;
    for (S32 b = numBins - 2; b >= 0; b--)
    {
        bins[(size_t)b].rightMin = min(bins[(size_t)b].min, bins[(size_t)b + 1].rightMin);
        bins[(size_t)b].rightMax = max(bins[(size_t)b].max, bins[(size_t)b + 1].rightMax);
        bins[(size_t)b].rightCount += bins[(size_t)b + 1].rightCount;
    }

    BinSweep s;
    s.cost = best;
    Vec4f lmin = ResetMin, lmax = ResetMax;
    S32 lc = 0;
    for (S32 i = 0; i + 1 < numBins; i++)
    {
        lc += bins[(size_t)i].count;
        lmin = min(lmin, bins[(size_t)i].min);
        lmax = max(lmax, bins[(size_t)i].max);
        const SplitBvhBin& rb = bins[(size_t)i + 1];
        S32 rc = rb.rightCount;
        if (lc == 0 || rc == 0)
            continue;
        F32 cost = (F32)rc * area(rb.rightMin, rb.rightMax) + (F32)lc * area(lmin, lmax);
        if (cost < s.cost)
        {
            s.found = true;
            s.cost = cost;
            s.bin = i;
            s.leftCount = lc;
            s.rightCount = rc;
            s.leftMin = lmin;
            s.leftMax = lmax;
            s.rightMin = rb.rightMin;
            s.rightMax = rb.rightMax;
        }
    }
    return s;
}

// The two sides of a split node, with their boxes.
struct Partition
{
    std::vector<S32> left, right;
    Vec4f   leftMin, leftMax, rightMin, rightMax;
};

// The build's working state and its steps, in the order SplitBvh::build runs them.
class SplitBvhBuilder
{
public:
    explicit SplitBvhBuilder(SplitBvh& bvh) : m_bvh(bvh), m_bins((size_t)bvh.numBins) {}

    void makeReferences(void);
    bool makeRoot(void);                            // false for an empty triangle array (one empty leaf made)
    void run(void);

private:
    ObjectSplit  findObjectSplit     (const std::vector<S32>& refs);
    bool         wantsSpatialSearch  (const ObjectSplit& obj) const;
    SpatialSplit findSpatialSplit    (const std::vector<S32>& refs, const Vec4f& nmin, const Vec4f& nmax);
    bool         partitionSpatial    (const std::vector<S32>& refs, const SpatialSplit& sp, Partition& out);
    void         partitionObject     (const std::vector<S32>& refs, const ObjectSplit& obj, Partition& out);
    void         partitionMedian     (std::vector<S32>& refs, const Vec4f& nmin, const Vec4f& nmax, Partition& out);
    void         makeChildren        (S64 node, Partition& part);
    void         resetBins           (void)  { for (SplitBvhBin& b : m_bins) b.reset(); }

    SplitBvh&           m_bvh;
    BinArray            m_bins;
    F32                 m_rootArea = 0.0f;
    size_t              m_referenceBudget = 0;  // spatial splits never take the reference array past this
    std::vector<S64>    m_stack;
    std::vector<S32>    m_pendingSplits;
};

void SplitBvhBuilder::makeReferences(void)
{
    size_t n = m_bvh.triangles ? m_bvh.triangles->size() : 0;
    auto& references = m_bvh.references;
    references.clear();
    references.reserve(2 * n);
    references.resize(n);
    for (size_t i = 0; i < n; i++)
    {
        references[i].triangle = (S32)i;
        triangleBounds((*m_bvh.triangles)[i], references[i].min, references[i].max);
    }
    m_bvh.nodes.clear();
    m_bvh.nodes.resize(max<size_t>(3 * n, 1));
    m_bvh.nodeCount = 0;
    m_bvh.leafReferenceCount = 0;
    m_bvh.leafCount = 0;
    // Duplication is bounded whatever the input; a straddling reference that may not be split moves whole to its
    // cheaper side.
    m_referenceBudget = 2 * n;
}

bool SplitBvhBuilder::makeRoot(void)
{
    size_t n = m_bvh.references.size();
    SplitBvhNode& root = m_bvh.nodes[0];
    root.child = SplitBvhNode::LeafBit;
    m_bvh.nodeCount = 1;
    if (n == 0)
    {
        m_bvh.leafCount = 1;
        return false;
    }
    std::vector<S32> all(n);
    std::iota(all.begin(), all.end(), 0);
    std::pair<Vec4f, Vec4f> rootBox = m_bvh.computeBounds(all);
    m_rootArea = area(rootBox.first, rootBox.second);
    root.min = rootBox.first;
    root.max = rootBox.second;
    root.references = std::move(all);
    return true;
}

void SplitBvhBuilder::run(void)
{
    m_stack.clear();
    m_stack.reserve(128);
    m_stack.push_back(0);
    Partition part;
    while (!m_stack.empty())
    {
        S64 ni = m_stack.back();
        m_stack.pop_back();
        size_t count = m_bvh.nodes[(size_t)ni].references.size();
        if (count <= (size_t)m_bvh.maxLeafSize)
        {
            m_bvh.leafReferenceCount += count;
            m_bvh.leafCount += 1;
            continue;
        }

        std::vector<S32> refs = std::move(m_bvh.nodes[(size_t)ni].references);
        m_bvh.nodes[(size_t)ni].references = std::vector<S32>();
        Vec4f nmin = m_bvh.nodes[(size_t)ni].min, nmax = m_bvh.nodes[(size_t)ni].max;

        ObjectSplit obj = findObjectSplit(refs);
        bool done = false;
        if (wantsSpatialSearch(obj))
        {
            SpatialSplit sp = findSpatialSplit(refs, nmin, nmax);
            if (sp.found && sp.cost <= obj.cost)
                done = partitionSpatial(refs, sp, part);
        }
        if (!done && obj.found)
        {
            partitionObject(refs, obj, part);
            done = true;
        }
        if (!done)
            partitionMedian(refs, nmin, nmax, part);
        makeChildren(ni, part);
    }
}

ObjectSplit SplitBvhBuilder::findObjectSplit(const std::vector<S32>& refs)
{
    const auto& references = m_bvh.references;
    S32 numBins = m_bvh.numBins;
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
        resetBins();
        for (S32 r : refs)
        {
            const SplitBvhReference& ref = references[(size_t)r];
            SplitBvhBin& b = m_bins[(size_t)binIndex((centroid(ref)[a] - obj.cmin[a]) * inv * (F32)numBins, numBins)];
            b.count++;
            b.rightCount++;
            b.min = min(b.min, ref.min);
            b.max = max(b.max, ref.max);
        }
        BinSweep s = sweepBins(m_bins, obj.cost);
        if (s.found)
        {
            obj.found = true;
            obj.cost = s.cost;
            obj.bin = s.bin;
            obj.axis = a;
            obj.leftMin = s.leftMin;
            obj.leftMax = s.leftMax;
            obj.rightMin = s.rightMin;
            obj.rightMax = s.rightMax;
        }
    }
    return obj;
}

// Only where the object split's children overlap noticeably.
bool SplitBvhBuilder::wantsSpatialSearch(const ObjectSplit& obj) const
{
    if (!obj.found)
        return false;
    Vec4f omin = max(obj.leftMin, obj.rightMin);
    Vec4f omax = min(obj.leftMax, obj.rightMax);
    if (!(omax.x > omin.x && omax.y > omin.y && omax.z > omin.z))
        return false;
    return area(omin, omax) / m_rootArea >= 1e-5f;
}

SpatialSplit SplitBvhBuilder::findSpatialSplit(const std::vector<S32>& refs, const Vec4f& nmin, const Vec4f& nmax)
{
    const auto& references = m_bvh.references;
    S32 numBins = m_bvh.numBins;
    const F32 binWidth = 1.0f / (F32)numBins;
    SpatialSplit sp;
    for (S32 a = 0; a < 3; a++)
    {
        F32 ext = nmax[a] - nmin[a];
        if (!(ext > 0.0f) || !std::isfinite(ext))
            continue;
        F32 inv = 1.0f / ext;
        resetBins();
        for (S32 r : refs)
        {
            const SplitBvhReference& ref = references[(size_t)r];
            S32 entry = binIndex((ref.min[a] - nmin[a]) * inv * (F32)numBins, numBins);
            S32 exit = binIndex((ref.max[a] - nmin[a]) * inv * (F32)numBins, numBins);
            for (S32 j = entry; j <= exit; j++)
            {
                SplitBvhBin& b = m_bins[(size_t)j];
                b.min = min(b.min, ref.min);
                b.max = max(b.max, ref.max);
                F32 lo = (F32)j * ext * binWidth + nmin[a];
                F32 hi = (F32)(j + 1) * ext * binWidth + nmin[a];
                if (lo > b.min[a])
                    b.min[a] = lo;
                if (hi < b.max[a])
                    b.max[a] = hi;
            }
            m_bins[(size_t)entry].count++;
            m_bins[(size_t)exit].rightCount++;
        }
        BinSweep s = sweepBins(m_bins, sp.cost);
        if (s.found)
        {
            sp.found = true;
            sp.cost = s.cost;
            sp.axis = a;
            sp.pos = m_bins[(size_t)s.bin + 1].rightMin[a];
            sp.leftCount = s.leftCount;
            sp.rightCount = s.rightCount;
            sp.leftMin = s.leftMin;
            sp.leftMax = s.leftMax;
            sp.rightMin = s.rightMin;
            sp.rightMax = s.rightMax;
        }
    }
    return sp;
}

// Decided on trial first: the references are split only once the partition is known to be kept. Returns false
// (and changes nothing) when a side would come out empty, the one split that would repeat for ever. A side may
// keep as many references as the node had; the reference budget bounds how often that can happen.
bool SplitBvhBuilder::partitionSpatial(const std::vector<S32>& refs, const SpatialSplit& sp, Partition& out)
{
    auto& references = m_bvh.references;
    out.left.clear();
    out.right.clear();
    m_pendingSplits.clear();
    S32 a = sp.axis;
    F32 M = sp.pos, Cs = sp.cost;
    S32 L = sp.leftCount, R = sp.rightCount;
    Vec4f lmin = sp.leftMin, lmax = sp.leftMax, rmin = sp.rightMin, rmax = sp.rightMax;
    F32 AL = area(lmin, lmax), AR = area(rmin, rmax);
    size_t nextIndex = references.size();
    for (S32 r : refs)
    {
        const SplitBvhReference& ref = references[(size_t)r];
        if (ref.max[a] <= M)
        {
            out.left.push_back(r);
            continue;
        }
        if (ref.min[a] >= M)
        {
            out.right.push_back(r);
            continue;
        }
        Vec4f ulmin = min(lmin, ref.min), ulmax = max(lmax, ref.max);
        Vec4f urmin = min(rmin, ref.min), urmax = max(rmax, ref.max);
        F32 C1 = (F32)(R - 1) * AR + (F32)L * area(ulmin, ulmax);
        F32 C2 = (F32)(L - 1) * AL + (F32)R * area(urmin, urmax);
        bool mayDuplicate = nextIndex < m_referenceBudget;
        if ((C1 < Cs && C1 <= C2) || (!mayDuplicate && C1 <= C2))
        {
            out.left.push_back(r);
            lmin = ulmin; lmax = ulmax; AL = area(lmin, lmax);
            R -= 1;
            Cs = C1;
        }
        else if ((C2 <= C1 && C2 < Cs) || !mayDuplicate)
        {
            out.right.push_back(r);
            rmin = urmin; rmax = urmax; AR = area(rmin, rmax);
            L -= 1;
            Cs = C2;
        }
        else
        {
            out.left.push_back(r);
            out.right.push_back((S32)nextIndex++);
            m_pendingSplits.push_back(r);
        }
    }

    if (out.left.empty() || out.right.empty())
    {
        out.left.clear();
        out.right.clear();
        return false;
    }
    for (S32 r : m_pendingSplits)
    {
        SplitBvhReference copy = references[(size_t)r]; // copied before the append may move the array
        references[(size_t)r].max[a] = min(references[(size_t)r].max[a], M);
        copy.min[a] = max(copy.min[a], M);
        references.push_back(copy);
    }
    // The bins clip at slab planes computed in float; widen by the references themselves so that a child's box
    // always contains its references' boxes.
    for (S32 r : out.left)  { lmin = min(lmin, references[(size_t)r].min); lmax = max(lmax, references[(size_t)r].max); }
    for (S32 r : out.right) { rmin = min(rmin, references[(size_t)r].min); rmax = max(rmax, references[(size_t)r].max); }
    out.leftMin = lmin; out.leftMax = lmax; out.rightMin = rmin; out.rightMax = rmax;
    return true;
}

void SplitBvhBuilder::partitionObject(const std::vector<S32>& refs, const ObjectSplit& obj, Partition& out)
{
    out.left.clear();
    out.right.clear();
    S32 a = obj.axis, numBins = m_bvh.numBins;
    F32 inv = 1.0f / (obj.cmax[a] - obj.cmin[a]);
    for (S32 r : refs)
    {
        S32 b = binIndex((centroid(m_bvh.references[(size_t)r])[a] - obj.cmin[a]) * inv * (F32)numBins, numBins);
        (b > obj.bin ? out.right : out.left).push_back(r);
    }
    out.leftMin = obj.leftMin; out.leftMax = obj.leftMax; out.rightMin = obj.rightMin; out.rightMax = obj.rightMax;
}

// Every centroid is equal on every axis (or no split had a finite cost).
void SplitBvhBuilder::partitionMedian(std::vector<S32>& refs, const Vec4f& nmin, const Vec4f& nmax, Partition& out)
{
    Vec4f e = nmax - nmin;
    S32 a = (e.y >= e.x && e.y >= e.z) ? 1 : (e.z >= e.x && e.z >= e.y) ? 2 : 0;
    sortReferencesMultithreaded(refs.begin(), refs.end(), SplitBvhCentroidOrder{ a, &m_bvh });
    size_t half = refs.size() / 2;
    out.left.assign(refs.begin(), refs.begin() + (S64)half);
    out.right.assign(refs.begin() + (S64)half, refs.end());
    std::pair<Vec4f, Vec4f> lb = m_bvh.computeBounds(out.left), rb = m_bvh.computeBounds(out.right);
    out.leftMin = lb.first; out.leftMax = lb.second; out.rightMin = rb.first; out.rightMax = rb.second;
}

// The left child at nodeCount, the right at nodeCount + 1; the right is pushed last, so it is processed first.
void SplitBvhBuilder::makeChildren(S64 node, Partition& part)
{
    auto& nodes = m_bvh.nodes;
    if ((size_t)m_bvh.nodeCount + 2 > nodes.size())
        nodes.resize(nodes.size() * 2);
    S64 li = m_bvh.nodeCount, ri = m_bvh.nodeCount + 1;
    nodes[(size_t)li].min = part.leftMin;
    nodes[(size_t)li].max = part.leftMax;
    nodes[(size_t)li].references = part.left;
    nodes[(size_t)li].child = SplitBvhNode::LeafBit;
    nodes[(size_t)ri].min = part.rightMin;
    nodes[(size_t)ri].max = part.rightMax;
    nodes[(size_t)ri].references = part.right;
    nodes[(size_t)ri].child = SplitBvhNode::LeafBit;
    nodes[(size_t)node].child = (S32)li;
    m_stack.push_back(li);
    m_stack.push_back(ri);
    m_bvh.nodeCount += 2;
}

} // namespace

void SplitBvh::build(void)
{
    SplitBvhBuilder builder(*this);
    builder.makeReferences();
    if (builder.makeRoot())
        builder.run();
}

} // namespace FW
