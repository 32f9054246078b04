// geometry/SplitBvhTest.cpp: split BVH construction, its partitions and its behaviour on hostile input.
#include "geometry/SplitBvh.hpp"

#include "BvhTestSupport.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

using namespace FW;

namespace
{

// Small triangles around the given centres.
std::vector<BvhTriangle> trisAt(const std::vector<Vec3f>& centres, F32 size = 0.1f)
{
    std::vector<BvhTriangle> tris;
    // The corners span a box from c to c + size on each axis, so the given centre is really the
    // box's low corner. With c.x = 0.4 and the default size the box ends at x = 0.5.
    for (const Vec3f& c : centres)
        tris.push_back(makeTri(c, c + Vec3f(size, 0, 0), c + Vec3f(0, size, size)));
    return tris;
}

// Compares node numbering and reference order as well as shape, with exact floats. The sizes are
// asserted first so that the loops can index b by a's counts. A failed ASSERT leaves only this
// helper; the calling test carries on.
void expectSameTree(const SplitBvh& a, const SplitBvh& b)
{
    ASSERT_EQ(a.nodeCount, b.nodeCount);
    ASSERT_EQ(a.references.size(), b.references.size());
    // The loop stops at nodeCount because the nodes vector is larger than the part in use.
    for (S64 i = 0; i < a.nodeCount; i++)
    {
        const SplitBvhNode& x = a.nodes[(size_t)i];
        const SplitBvhNode& y = b.nodes[(size_t)i];
        ASSERT_EQ(x.child, y.child) << "node " << i;
        ASSERT_EQ(x.references, y.references) << "node " << i;
        ASSERT_EQ(x.min, y.min) << "node " << i;
        ASSERT_EQ(x.max, y.max) << "node " << i;
    }
    for (size_t r = 0; r < a.references.size(); r++)
    {
        ASSERT_EQ(a.references[r].triangle, b.references[r].triangle);
        ASSERT_EQ(a.references[r].min, b.references[r].min);
        ASSERT_EQ(a.references[r].max, b.references[r].max);
    }
}

} // namespace

TEST(SplitBvh, LeafSizeDecidesWhetherTheRootSplits)
{
    struct Case { int numTris; int maxLeaf; S64 nodes; };
    // A node holding exactly maxLeaf triangles stays a leaf, and one more splits it: 4 triangles
    // with leaves of 4 give 1 node, while 5 give a root and two leaves, so 3 nodes.
    const Case cases[] = { { 1, 4, 1 }, { 4, 4, 1 }, { 5, 4, 3 }, { 2, 1, 3 }, { 8, 8, 1 }, { 9, 8, 3 } };
    for (const Case& c : cases)
    {
        std::vector<Vec3f> centres;
        for (int i = 0; i < c.numTris; i++)
            centres.push_back(Vec3f((F32)i, 0, 0));
        std::vector<BvhTriangle> tris = trisAt(centres);
        SplitBvh bvh(&tris, 16, c.maxLeaf);
        EXPECT_EQ(bvh.nodeCount, c.nodes) << c.numTris << " triangles, leaves of " << c.maxLeaf;
        EXPECT_EQ(bvh.leafReferenceCount, (U64)c.numTris);
        EXPECT_EQ(bvh.references.size(), (size_t)c.numTris) << "separated triangles are never duplicated";
        // The node array has room for at least three nodes per triangle. For 5 triangles that is
        // 15 entries or more, of which 3 are used, so nodes.size() must not be taken for the node
        // count.
        EXPECT_GE(bvh.nodes.size(), (size_t)(3 * c.numTris));
        checkSplitBvh(bvh);
    }
}

TEST(SplitBvh, EmptyInputGivesOneEmptyLeaf)
{
    std::vector<BvhTriangle> tris;
    SplitBvh bvh(&tris, 16, 4);
    EXPECT_EQ(bvh.nodeCount, 1);
    EXPECT_EQ(bvh.leafCount, 1u);
    EXPECT_EQ(bvh.leafReferenceCount, 0u);
    // The root exists even without triangles, so nodes[0] can be read without checking for an
    // empty tree first. Its bounds are plain default values, not an inverted box left over from an
    // empty union.
    EXPECT_TRUE(bvh.nodes[0].isLeaf());
    EXPECT_EQ(bvh.nodes[0].min, Vec4f());
    EXPECT_EQ(bvh.nodes[0].max, Vec4f());
}

TEST(SplitBvh, RejectsParametersThatCannotSplit)
{
    std::vector<BvhTriangle> tris = randomSoup(10, 1);
    // The second argument is refused at 1 and 0 and the leaf size at 0; the constructor throws
    // instead of building a tree.
    EXPECT_THROW(SplitBvh(&tris, 1, 4), std::invalid_argument);
    EXPECT_THROW(SplitBvh(&tris, 0, 4), std::invalid_argument);
    EXPECT_THROW(SplitBvh(&tris, 16, 0), std::invalid_argument);
}

TEST(SplitBvh, ObjectSplitSeparatesClusters)
{
    // Two clusters along x: the best object split puts each cluster in its own child (left = lower x).
    std::vector<Vec3f> centres = { { 0, 0, 0 }, { 10, 0, 0 }, { 0.2f, 0, 0 }, { 10.2f, 0, 0 }, { 0.4f, 0, 0 }, { 10.4f, 0, 0 } };
    std::vector<BvhTriangle> tris = trisAt(centres);
    // Six references exceed the leaf size of 3, so the root must split. Each cluster has exactly
    // 3, so both children stop there and the tree has 3 nodes. The input alternates between the
    // clusters, which is why the left leaf holds 0, 2, 4.
    SplitBvh bvh(&tris, 16, 3);
    ASSERT_EQ(bvh.nodeCount, 3);
    EXPECT_EQ(bvh.nodes[0].child, 1);
    EXPECT_EQ(bvh.nodes[1].references, (std::vector<S32>{ 0, 2, 4 })) << "left keeps the node's order";
    EXPECT_EQ(bvh.nodes[2].references, (std::vector<S32>{ 1, 3, 5 }));
    EXPECT_EQ(bvh.nodes[1].max.x, 0.5f);
    EXPECT_EQ(bvh.nodes[2].min.x, 10.0f);
}

TEST(SplitBvh, CoincidentCentroidsTakeTheMedianSplit)
{
    // Seven equal boxes have equal centroids, so no plane can tell them apart, yet 7 is above the
    // leaf size of 2 and the node must still be divided. The reference count checked below stays
    // 7, so none is duplicated on the way.
    std::vector<BvhTriangle> tris(7, makeTri(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 2, 0)));
    SplitBvh bvh(&tris, 16, 2);
    checkSplitBvh(bvh);
    EXPECT_EQ(bvh.references.size(), 7u);
    // The first split's left child gets floor(7 / 2) references, in their original order (equal keys stay put).
    const SplitBvhNode& root = bvh.nodes[0];
    ASSERT_FALSE(root.isLeaf());
    std::vector<S32> leftLeaves;
    // The left child has 3 references, still more than 2, so it is split again and its references
    // lie in leaves further down. The walk collects them with a stack, relying on siblings being
    // stored next to each other at child and child + 1.
    std::vector<S64> stack{ root.child };
    while (!stack.empty())
    {
        S64 i = stack.back();
        stack.pop_back();
        const SplitBvhNode& n = bvh.nodes[(size_t)i];
        if (n.isLeaf())
            leftLeaves.insert(leftLeaves.end(), n.references.begin(), n.references.end());
        else
        {
            stack.push_back(n.child + 1);
            stack.push_back(n.child);
        }
    }
    // Sorting makes the check independent of the order in which the walk meets the leaves; only
    // membership of the left subtree matters.
    std::sort(leftLeaves.begin(), leftLeaves.end());
    EXPECT_EQ(leftLeaves, (std::vector<S32>{ 0, 1, 2 }));
}

TEST(SplitBvh, LongTriangleAcrossTheSplitIsClippedIntoBothChildren)
{
    // Small triangles at both ends of x plus one long thin triangle from end to end.
    std::vector<Vec3f> centres;
    for (int i = 0; i < 8; i++)
    {
        centres.push_back(Vec3f(0.1f * (F32)i, 0.1f * (F32)(i % 3), 0));
        centres.push_back(Vec3f(9.0f + 0.1f * (F32)i, 0.1f * (F32)(i % 3), 0));
    }
    std::vector<BvhTriangle> tris = trisAt(centres);
    // Whichever child took this triangle whole would span x from 0 to 10 and overlap the other
    // cluster. It is added last, so its index is tris.size() - 1, which the search for its pieces
    // below relies on.
    tris.push_back(makeTri(Vec3f(0, 0.1f, 0.0f), Vec3f(10, 0.1f, 0.05f), Vec3f(10, 0.15f, 0.0f)));
    SplitBvh bvh(&tris, 16, 4);
    checkSplitBvh(bvh);
    ASSERT_GT(bvh.leafReferenceCount, (U64)tris.size()) << "the long triangle should have been split";

    // Its pieces: one per side, touching at a common plane.
    std::vector<const SplitBvhReference*> pieces;
    for (const SplitBvhReference& r : bvh.references)
        if (r.triangle == (S32)tris.size() - 1)
            pieces.push_back(&r);
    ASSERT_GE(pieces.size(), 2u);
    // The start values lie far outside the scene, so the first piece replaces both. Each piece
    // must be narrower than the full 10 units, while together they must still reach exactly 0 and
    // 10: clipping may not lose the ends.
    F32 lo = 1e30f, hi = -1e30f;
    for (const SplitBvhReference* r : pieces)
    {
        lo = std::min(lo, r->min.x);
        hi = std::max(hi, r->max.x);
        EXPECT_LT(r->max.x - r->min.x, 10.0f);
    }
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 10.0f);
}

TEST(SplitBvh, CrossingStrandsGetTheSpatialSplitsTheyPayFor)
{
    // 200 long thin triangles through one centre, their directions spread over the sphere. Straddling strands are
    // duplicated into both children even where one child keeps every reference of its parent; refusing those
    // splits cost 11 % in SAH (151 nodes, 200 references, cost 121.48 with leaves of 4).
    std::vector<BvhTriangle> tris;
    for (int i = 0; i < 200; i++)
    {
        // z steps evenly from 0.995 down to -0.995 while the angle ph advances by a fixed amount.
        // r = sqrt(1 - z * z) keeps d at unit length.
        F32 z = 1.0f - 2.0f * ((F32)i + 0.5f) / 200.0f, r = std::sqrt(1.0f - z * z), ph = 2.3999632f * (F32)i;
        Vec3f d(r * std::cos(ph), r * std::sin(ph), z);
        // The cross product with the z axis shrinks to nothing as d nears that axis, and
        // normalising it would then be meaningless. Directions with |z| of 0.9 or more use the x
        // axis instead; the first strand, with z = 0.995, is one of them.
        Vec3f side = normalize(cross(d, std::fabs(d.z) < 0.9f ? Vec3f(0, 0, 1) : Vec3f(1, 0, 0))) * 0.01f;
        tris.push_back(makeTri(d * -1.0f, d, d * 0.999f + side));
    }
    struct Case { S32 maxLeaf; S64 nodes; U64 refs; F64 sah; };
    // Both trees hold 247 references for 200 triangles, so 47 are duplicates. With leaves of 1
    // there are 247 leaves and 246 inner nodes, 493 in all; with leaves of 4 the 181 nodes include
    // 91 leaves. A change to split selection will probably move these numbers.
    const Case cases[] = { { 1, 493, 247, 124.973796 }, { 4, 181, 247, 108.12339 } };
    for (const Case& c : cases)
    {
        SplitBvh bvh(&tris, 16, c.maxLeaf);
        checkSplitBvh(bvh);
        EXPECT_EQ(bvh.nodeCount, c.nodes) << "leaves of " << c.maxLeaf;
        EXPECT_EQ(bvh.leafReferenceCount, c.refs) << "leaves of " << c.maxLeaf;
        EXPECT_NEAR(bvh.sahCost(), c.sah, 1e-5) << "leaves of " << c.maxLeaf;
    }
}

TEST(SplitBvh, RandomSoupsBuildValidTrees)
{
    for (U32 seed = 1; seed <= 6; seed++)
    {
        std::vector<BvhTriangle> tris = randomSoup(300 * (int)seed, seed, 20);
        for (S32 leaf : { 1, 4, 8 })
        {
            SplitBvh bvh(&tris, 16, leaf);
            int depth = checkSplitBvh(bvh);
            // The largest soup has 1800 triangles, which about 11 levels of even halving would
            // separate, so 64 leaves ample room for uneven splits and still catches a degenerate
            // chain.
            EXPECT_LT(depth, 64) << "seed " << seed;
            EXPECT_GT(bvh.sahCost(), 0.0);
        }
    }
}

TEST(SplitBvh, SameTreeForAnyThreadCount)
{
    // Many coincident and collinear triangles, so that median splits (which depend on tie order) happen.
    std::vector<BvhTriangle> tris = randomSoup(500, 7, 30);
    for (int i = 0; i < 200; i++)
        tris.push_back(makeTri(Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0.6f, 0.5f, 0.5f), Vec3f(0.5f, 0.6f, 0.5f)));
    // The OpenMP thread count outlives the test, so it is saved here and put back at the end. A
    // mismatch in expectSameTree returns only from that helper, so the restore still runs.
    int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // The single-threaded tree is the reference that the trees for 2, 3 and 8 threads must match
    // bit for bit.
    SplitBvh one(&tris, 16, 4);
    for (int t : { 2, 3, 8 })
    {
        omp_set_num_threads(t);
        SplitBvh many(&tris, 16, 4);
        expectSameTree(one, many);
    }
    omp_set_num_threads(saved);
}

TEST(SplitBvh, ChunkedSortEqualsOneStableSort)
{
    std::vector<BvhTriangle> tris;
    std::mt19937 rng(3);
    for (int i = 0; i < 1000; i++)
    {
        // 1000 triangles share 50 key values, about 20 to each, so a merge that reorders ties
        // between chunks gives a different permutation from std::stable_sort.
        F32 x = (F32)(rng() % 50); // many equal keys
        tris.push_back(makeTri(Vec3f(x, 0, 0), Vec3f(x, 1, 0), Vec3f(x, 0, 1)));
    }
    SplitBvh bvh(&tris, 16, 2000); // one leaf: only the references are needed
    std::vector<S32> expected(tris.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), SplitBvhCentroidOrder{ 0, &bvh });
    int saved = omp_get_max_threads();
    // 7 does not divide 1000 evenly, and 5000 asks for more threads than there are elements, so
    // the sort has to cope with uneven shares and with more threads than work.
    for (int t : { 1, 2, 7, 64, 5000 })
    {
        omp_set_num_threads(t);
        std::vector<S32> v(tris.size());
        std::iota(v.begin(), v.end(), 0);
        sortReferencesMultithreaded(v.begin(), v.end(), SplitBvhCentroidOrder{ 0, &bvh });
        EXPECT_EQ(v, expected) << t << " chunks";
    }
    omp_set_num_threads(saved);
}

TEST(SplitBvh, HostileSoupsEndWithBoundedTrees)
{
    const F32 inf = std::numeric_limits<F32>::infinity();
    const F32 nan = std::numeric_limits<F32>::quiet_NaN();
    // Finite, but close to the largest float: huge - (-huge) is 6e38, which overflows to infinity,
    // so extents can become infinite even though the corners are not.
    const F32 huge = 3.0e38f;
    struct Case { const char* name; std::vector<BvhTriangle> tris; };
    std::vector<Case> cases;

    // Two long triangles crossing in an X: every spatial split would duplicate both into both children.
    std::vector<BvhTriangle> cross;
    for (int i = 0; i < 64; i++)
    {
        F32 o = 0.001f * (F32)i;
        cross.push_back(makeTri(Vec3f(0, o, 0), Vec3f(10, 10 + o, 0.1f), Vec3f(10, 10 + o, 0)));
        cross.push_back(makeTri(Vec3f(0, 10 + o, 0), Vec3f(10, o, 0.1f), Vec3f(10, o, 0)));
    }
    cases.push_back({ "crossing long triangles", cross });
    cases.push_back({ "identical", std::vector<BvhTriangle>(300, makeTri(Vec3f(0, 0, 0), Vec3f(5, 0, 0), Vec3f(0, 5, 5))) });
    cases.push_back({ "points", std::vector<BvhTriangle>(100, makeTri(Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1))) });
    std::vector<BvhTriangle> mixed = randomSoup(200, 11, 10);
    mixed.push_back(makeTri(Vec3f(-huge, -huge, -huge), Vec3f(huge, huge, huge), Vec3f(huge, -huge, 0)));
    mixed.push_back(makeTri(Vec3f(-inf, 0, 0), Vec3f(inf, 1, 0), Vec3f(0, inf, 0)));
    // Comparisons with NaN are false, so a min or max over these corners can depend on argument
    // order. The next triangle has one NaN on each axis, leaving two usable values of 0.5 there.
    mixed.push_back(makeTri(Vec3f(nan, nan, nan), Vec3f(nan, 0, 0), Vec3f(0, nan, 1)));
    mixed.push_back(makeTri(Vec3f(nan, 0.5f, 0.5f), Vec3f(0.5f, nan, 0.5f), Vec3f(0.5f, 0.5f, nan)));
    cases.push_back({ "huge, infinite and NaN among ordinary", mixed });
    std::vector<BvhTriangle> allHuge;
    for (int i = 0; i < 50; i++)
        allHuge.push_back(makeTri(Vec3f(-huge, (F32)i, 0), Vec3f(huge, (F32)i, huge), Vec3f(0, -huge, (F32)i)));
    cases.push_back({ "all huge", allHuge });
    std::vector<BvhTriangle> allNan(40, makeTri(Vec3f(nan, nan, nan), Vec3f(nan, nan, nan), Vec3f(nan, nan, nan)));
    cases.push_back({ "all NaN", allNan });
    std::vector<BvhTriangle> slivers;
    // Products of lengths near 1e-30 are about 1e-60 and underflow to zero, so these triangles
    // have extent but no measurable area. For i = 0 two corners coincide as well.
    for (int i = 0; i < 100; i++)
        slivers.push_back(makeTri(Vec3f(0, 0, 0), Vec3f(1e-30f * (F32)i, 0, 0), Vec3f(0, 1e-30f, 1e-38f)));
    cases.push_back({ "denormal slivers", slivers });

    for (const Case& c : cases)
        for (S32 leaf : { 1, 4 })
        {
            // Adds the case name to failures reported inside checkSplitBvh, which does not know
            // which soup it was given.
            SCOPED_TRACE(c.name);
            SplitBvh bvh(&c.tris, 16, leaf);
            checkSplitBvh(bvh);
            // Spatial splits may at most double the references: the 128 crossing triangles can end
            // with no more than 256. Returning from the constructor is part of the test too, since
            // endless splitting would hang it.
            EXPECT_LE(bvh.references.size(), 2 * c.tris.size());
        }
}
