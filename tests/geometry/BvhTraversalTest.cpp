// geometry/BvhTraversalTest.cpp: closest and any hit of Bvh and QuadBvh against a scan of every triangle, the leaf
// test's edge cases and its two instruction sets.
#include "geometry/Bvh.hpp"
#include "geometry/traversal/BvhLeafTest.hpp"
#include "geometry/QuadBvh.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"
#include "mesh/Mesh.hpp"

#include "BvhTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace FW;

namespace
{

// Traces the same rays through Bvh, through the QuadBvh built from it and through a plain scan of
// the triangle list, and demands bitwise equal floats rather than close ones. checkScene does this
// for a whole scene and each build method, and forEachSimd repeats a test body for each
// instruction set. The instruction set is a global setting, so code that changes it has to put it
// back for the tests that follow. Further tests pin down single rays with known answers, the
// choice among tied triangles, the agreement of the two leaf tests and the walk of a very deep
// tree.
const S32 Methods[] = { Bvh::Method_Median, Bvh::Method_Sah, Bvh::Method_Linear, Bvh::Method_SplitBvh };

// The demo's box mesh, scaled by 2 as the demo does: axis-aligned faces that axis-aligned rays graze.
std::vector<BvhTriangle> boxMesh(void)
{
    // Drops any earlier error, so that hasError() below speaks for this import alone.
    clearError();
    std::unique_ptr<MeshBase> mesh(importMesh("assets/demo_box/simple_box.obj"));
    EXPECT_TRUE(mesh && !hasError()) << "expected the box mesh (bash scripts/content.sh makes it), got \"" << getError().getPtr() << "\"";
    std::vector<BvhTriangle> tris;
    // The expectation above records a failure but does not stop, so a failed import returns an
    // empty list and the caller must check for it.
    if (!mesh)
        return tris;
    Mat4f scale;
    for (int k = 0; k < 3; k++)
        scale.set(k, k, 2.0f);
    mesh->xformPositions(scale);
    std::vector<const Material*> materials;
    meshToTriangles(*mesh, tris, materials);
    return tris;
}

// Whether a reported closest hit equals the scan's: the same t, and the same triangle unless another one ties.
template <class Tree>
void expectSameClosest(const Tree& tree, const std::vector<BvhTriangle>& tris, const TestRay& r, const char* what, int i)
{
    OracleHit want = oracleClosest(tris, r.o, r.d, r.tMax);
    // A hit has u and v of at least 0, so -7 can only mean that the walk did not write them. t
    // goes in as the limit and comes back as the distance.
    F32 t = r.tMax, u = -7.0f, v = -7.0f;
    S32 tri = -1;
    bool hit = tree.intersect(r.o, r.d, t, u, v, tri);
    ASSERT_EQ(hit, want.triangle != -1) << what << " ray " << i;
    // Exact equality works because the scan repeats the leaf test's order of operations; any
    // change to the one needs the same change in the other.
    ASSERT_EQ(t, want.t) << what << " ray " << i;
    if (!hit)
    {
        EXPECT_EQ(u, -7.0f);
        return;
    }
    // With several triangles at the same distance, scan and tree may name different ones. The
    // reported triangle is then tested on its own with a limit of 1e38, must give the same t, and
    // supplies the u and v to compare, since those differ from triangle to triangle.
    if (tri != want.triangle)
    {
        F32 tt, uu, vv;
        ASSERT_TRUE(oracleTriangle(tris[(size_t)tri], r.o, r.d, 1e38f, tt, uu, vv)) << what << " ray " << i;
        ASSERT_EQ(tt, want.t) << what << " ray " << i << ": expected triangle " << want.triangle << ", got " << tri;
        want.u = uu;
        want.v = vv;
    }
    EXPECT_EQ(u, want.u) << what << " ray " << i;
    EXPECT_EQ(v, want.v) << what << " ray " << i;
    EXPECT_EQ(tree.intersectAny(r.o, r.d, r.tMax), oracleAny(tris, r.o, r.d, r.tMax)) << what << " any-hit ray " << i;
}

// The rays are made once and shared by all methods, so a failing ray number means the same ray
// whichever method reports it.
void checkScene(const std::vector<BvhTriangle>& tris, int numRays, U32 seed, bool onCornerPlanes = false)
{
    std::vector<TestRay> rays = testRays(tris, numRays, seed, onCornerPlanes);
    for (S32 method : Methods)
    {
        // Anything the build prints is captured and dropped. gtest allows one stdout capture at a
        // time, so each capture must be closed before the next build.
        testing::internal::CaptureStdout();
        Bvh bvh(&tris, method);
        testing::internal::GetCapturedStdout();
        QuadBvh quad(bvh);
        std::string name = "method " + std::to_string(method);
        for (size_t i = 0; i < rays.size(); i++)
        {
            expectSameClosest(bvh, tris, rays[i], name.c_str(), (int)i);
            expectSameClosest(quad, tris, rays[i], (name + " quad").c_str(), (int)i);
            // A failed ASSERT in expectSameClosest leaves only that function. Without this check a
            // single broken tree would report a failure for ray after ray.
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Runs body once for every instruction set this processor has, restoring the default after.
template <class F>
void forEachSimd(F body)
{
    // The best supported level is read before the loop changes the setting, because it is also the
    // value to restore.
    BvhSimd best = bvhSimdSupported();
    for (BvhSimd level : { BvhSimd::Portable, BvhSimd::Avx })
    {
        if (level == BvhSimd::Avx && best != BvhSimd::Avx)
            continue;
        setBvhSimd(level);
        SCOPED_TRACE(bvhSimdName(level));
        body();
    }
    // An ASSERT that fails in body returns from body only, so this line still runs.
    setBvhSimd(best);
}

} // namespace

// The scenes differ in what they stress: long boxes that overlap, a closed surface, faces grazed
// by axis-aligned rays, and triangles without area. The box mesh is loaded before the loop, so the
// file is read once for both instruction sets.
TEST(BvhTraversal, AgreesWithScanningEveryTriangle)
{
    std::vector<BvhTriangle> box = boxMesh();
    ASSERT_FALSE(box.empty());
    std::vector<BvhTriangle> withDegenerate = randomSoup(300, 21, 20);
    // Collinear corners here and a single point below. Neither can be hit, but both still take a
    // place in a leaf, where they must not disturb their neighbours.
    withDegenerate.push_back(makeTri(Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(2, 2, 2)));
    withDegenerate.push_back(makeTri(Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0.5f, 0.5f, 0.5f)));
    forEachSimd([&]
    {
        { SCOPED_TRACE("soup"); checkScene(randomSoup(1500, 11, 30), 600, 1); }
        { SCOPED_TRACE("closed sphere"); checkScene(bumpySphere(24, 40), 600, 2); }
        { SCOPED_TRACE("box mesh"); checkScene(box, 1500, 3, true); }
        { SCOPED_TRACE("degenerate triangles"); checkScene(withDegenerate, 300, 4); }
    });
}

TEST(BvhTraversal, LeafTestEdgeCases)
{
    // The unit right triangle in z = 0, hit from z = 1 straight down at (x, y): t = 1, (u, v) = (x, y).
    std::vector<BvhTriangle> one = { makeTri(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)) };
    std::vector<BvhTriangle> flat = { makeTri(Vec3f(0, 0, 0), Vec3f(1, 1, 0), Vec3f(2, 2, 0)) };
    struct Case { const char* name; const std::vector<BvhTriangle>* tris; Vec3f o, d; F32 tMax; bool hit; };
    // Rows that hit are all checked against t = 1, u = o.x and v = o.y, so a new one must start at
    // z = 1 or z = -1 and run straight towards the plane with a direction of length 1. As an
    // example of a miss, "behind the origin" computes t = -1, which is not above 0.
    const Case cases[] = {
        { "inside", &one, Vec3f(0.25f, 0.25f, 1), Vec3f(0, 0, -1), 10.0f, true },
        { "u = 0 counts", &one, Vec3f(0.0f, 0.5f, 1), Vec3f(0, 0, -1), 10.0f, true },
        { "v = 0 counts", &one, Vec3f(0.5f, 0.0f, 1), Vec3f(0, 0, -1), 10.0f, true },
        { "u + v = 1 does not", &one, Vec3f(0.5f, 0.5f, 1), Vec3f(0, 0, -1), 10.0f, false },
        { "t at the limit does not", &one, Vec3f(0.25f, 0.25f, 1), Vec3f(0, 0, -1), 1.0f, false },
        { "t = 0 does not", &one, Vec3f(0.25f, 0.25f, 0), Vec3f(0, 0, -1), 10.0f, false },
        { "behind the origin", &one, Vec3f(0.25f, 0.25f, -1), Vec3f(0, 0, -1), 10.0f, false },
        { "along the plane (Dz = 0)", &one, Vec3f(-1, 0.25f, 0), Vec3f(1, 0, 0), 10.0f, false },
        { "degenerate triangle", &flat, Vec3f(1, 1, 1), Vec3f(0, 0, -1), 10.0f, false },
        { "x = 0 face, d.x = 0 (0 x inf in the slab test)", &one, Vec3f(0.0f, 0.25f, 1), Vec3f(0, 0, -1), 10.0f, true },
        { "y = 0 face, d.y = 0", &one, Vec3f(0.5f, 0.0f, -1), Vec3f(0, 0, 1), 10.0f, true },
    };
    forEachSimd([&]
    {
        for (const Case& c : cases)
            for (S32 method : Methods)
            {
                Bvh bvh(c.tris, method);
                QuadBvh quad(bvh);
                // The two trees get separate outputs, all preset, so a walk that writes on a miss
                // shows up as a changed -5 or -1.
                F32 t = c.tMax, u = -5, v = -5, qt = c.tMax, qu = -5, qv = -5;
                S32 tri = -1, qtri = -1;
                EXPECT_EQ(bvh.intersect(c.o, c.d, t, u, v, tri), c.hit) << c.name;
                EXPECT_EQ(quad.intersect(c.o, c.d, qt, qu, qv, qtri), c.hit) << c.name << " (quad)";
                EXPECT_EQ(bvh.intersectAny(c.o, c.d, c.tMax), c.hit) << c.name;
                EXPECT_EQ(quad.intersectAny(c.o, c.d, c.tMax), c.hit) << c.name << " (quad)";
                if (c.hit)
                {
                    EXPECT_EQ(t, 1.0f) << c.name;
                    EXPECT_EQ(u, c.o.x) << c.name;
                    EXPECT_EQ(v, c.o.y) << c.name;
                    EXPECT_EQ(tri, 0) << c.name;
                }
                else
                {
                    EXPECT_EQ(t, c.tMax) << c.name << ": a miss leaves the outputs alone";
                    EXPECT_EQ(u, -5.0f) << c.name;
                    EXPECT_EQ(tri, -1) << c.name;
                }
                // The binary tree's results were checked above, so equality is enough to cover the
                // quad tree's.
                EXPECT_EQ(qt, t);
                EXPECT_EQ(qtri, tri);
            }
    });
}

TEST(BvhTraversal, TiesGoToTheLowestEvenLane)
{
    // Triangle 0 is missed; the others lie in one plane, hit at the same t. Lanes: ties among 1, 2 go to 2 (even);
    // among 1, 3 to 1 (no even lane); among 1..4 to 2; the last lanes of leaves of 7 and 8 are reached too.
    Vec3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    // The ray at (0.2, 0.2) meets the plane z = 0 at t = 1 for all three shapes, but the shifts of
    // 5 and 3 put it outside away and other.
    BvhTriangle away = makeTri(a + Vec3f(5, 5, 0), b + Vec3f(5, 5, 0), c + Vec3f(5, 5, 0));
    BvhTriangle same = makeTri(a, b, c), other = makeTri(a + Vec3f(3, 0, 0), b + Vec3f(3, 0, 0), c + Vec3f(3, 0, 0));
    struct Case { std::vector<BvhTriangle> tris; S32 lane; };
    // The lane is a position in the list. In the row with 5 and 7 both are odd, so the lower one,
    // 5, wins; with 5 and 6 the even lane 6 wins although it comes later.
    const Case cases[] = {
        { { away, same, same }, 2 },
        { { away, same, other, same }, 1 },
        { { away, same, same, same, same }, 2 },
        { { same, same, same }, 0 },
        { { same }, 0 },
        { { away, away, away, away, away, same, same }, 6 },
        { { away, away, away, away, away, away, away, same }, 7 },
        { { away, away, away, away, away, same, away, same }, 5 },
    };
    forEachSimd([&]
    {
        for (const Case& k : cases)
            for (S32 method : { Bvh::Method_Median, Bvh::Method_Sah, Bvh::Method_SplitBvh })
            {
                Bvh bvh(&k.tris, method);
                // Lanes mean something only if all triangles share one leaf, so the tree must be a
                // single node.
                ASSERT_EQ(bvh.nodes.size(), 1u);
                QuadBvh quad(bvh);
                F32 t = 10, u, v;
                S32 tri = -1;
                ASSERT_TRUE(bvh.intersect(Vec3f(0.2f, 0.2f, 1), Vec3f(0, 0, -1), t, u, v, tri));
                // A walk reports an index into the triangle list, not a lane, so the lane is
                // translated through the tree's index array.
                EXPECT_EQ(tri, bvh.triangleIndices[(size_t)k.lane]) << k.tris.size() << " triangles, method " << method;
                F32 qt = 10;
                S32 qtri = -1;
                ASSERT_TRUE(quad.intersect(Vec3f(0.2f, 0.2f, 1), Vec3f(0, 0, -1), qt, u, v, qtri));
                EXPECT_EQ(qtri, tri);
            }
    });
}

TEST(BvhTraversal, PortableAndAvxLeafTestsAgreeBitForBit)
{
    if (bvhSimdSupported() != BvhSimd::Avx)
        GTEST_SKIP() << "this processor has no AVX; the portable test runs everywhere else";
    std::vector<BvhTriangle> tris = randomSoup(800, 31, 40);
    // The tree serves only as a source of leaf blocks. Each ray is run against each block without
    // a walk, so blocks a walk would skip are compared too.
    Bvh bvh(&tris, Bvh::Method_Sah);
    std::vector<TestRay> rays = testRays(tris, 400, 5);
    int hits = 0;
    for (const TestRay& r : rays)
        for (const BvhLeafBlock& block : bvh.leafBlocks)
        {
            // The presets differ between the two runs, so if neither version wrote its outputs on
            // a hit, the comparison below would still fail.
            F32 r0[3] = { -1, -1, -1 }, r1[3] = { -2, -2, -2 };
            setBvhSimd(BvhSimd::Portable);
            S32 l0 = intersectLeafClosest(block, r.o, r.d, r.tMax, r0[0], r0[1], r0[2]);
            bool a0 = intersectLeafAny(block, r.o, r.d, r.tMax);
            // This is also the level the test ends on. Since the processor was found to support
            // AVX, it equals what forEachSimd restores.
            setBvhSimd(BvhSimd::Avx);
            S32 l1 = intersectLeafClosest(block, r.o, r.d, r.tMax, r1[0], r1[1], r1[2]);
            bool a1 = intersectLeafAny(block, r.o, r.d, r.tMax);
            ASSERT_EQ(l0, l1);
            ASSERT_EQ(a0, a1);
            if (l0 >= 0)
            {
                hits++;
                // Comparing bytes is stricter than ==, which would accept 0 and -0 as equal.
                ASSERT_EQ(std::memcmp(r0, r1, sizeof(r0)), 0) << "t, u, v: expected " << r0[0] << " " << r0[1] << " " << r0[2] << ", got " << r1[0] << " " << r1[1] << " " << r1[2];
            }
        }
    // Two tests that both miss everything would also agree, so a minimum number of hits is
    // required.
    EXPECT_GT(hits, 100);
    EXPECT_EQ(alignof(BvhLeafBlock), 32u);
    EXPECT_EQ((uintptr_t)bvh.leafBlocks.data() % 32, 0u) << "aligned loads need 32-byte blocks";
}

TEST(BvhTraversal, DeepTreesGetStacksOfTheirDepth)
{
    // A chain loaded from a file: every inner node has a one-triangle leaf and an inner node as children, 300 deep,
    // deeper than the 128-entry stacks a fixed walk would have. The triangles are stacked along z, so every box
    // is hit and the walks push at every level.
    const S32 n = 301;
    std::vector<BvhTriangle> tris;
    for (S32 i = 0; i < n; i++)
        tris.push_back(makeTri(Vec3f(0, 0, (F32)i), Vec3f(4, 0, (F32)i), Vec3f(0, 4, (F32)i)));
    // 301 leaves and 300 inner nodes make 601 nodes.
    std::vector<BvhNode> nodes((size_t)(2 * n - 1));
    // Inner node k sits at 2k, its leaf at 2k + 1 and the next inner node at 2k + 2. The last
    // pass, k = 299, links node 598 to leaf 599 and to node 600, which the lines after the loop
    // make the final leaf.
    for (S32 k = 0; k + 1 < n; k++)
    {
        nodes[(size_t)(2 * k)].child = 2 * k + 1;
        nodes[(size_t)(2 * k)].first = k;
        nodes[(size_t)(2 * k + 1)].child = BvhNode::LeafBit | k;
        nodes[(size_t)(2 * k + 1)].first = k;
    }
    nodes[(size_t)(2 * n - 2)].child = BvhNode::LeafBit | (n - 1);
    nodes[(size_t)(2 * n - 2)].first = n - 1;
    // Children have higher indices than their parent, so going backwards finds both child boxes
    // filled in before they are merged.
    for (S32 i = 2 * n - 2; i >= 0; i--)
    {
        BvhNode& node = nodes[(size_t)i];
        S32 tri = node.isLeaf() ? node.first : -1;
        if (tri >= 0)
        {
            node.box.min = Vec3f(0, 0, (F32)tri);
            node.box.max = Vec3f(4, 4, (F32)tri);
        }
        else
        {
            node.box = nodes[(size_t)node.child].box;
            node.box.grow(nodes[(size_t)node.child + 1].box);
        }
    }
    MemoryOutputStream out;
    // The stream is written field by field: a U64 triangle count, the indices, a U64 node count,
    // then 32 bytes a node. With 301 triangles that is 8 + 1204 + 8 + 19232 = 20452 bytes.
    U64 count = (U64)n, m = nodes.size();
    out.write(&count, 8);
    // The indices are written in list order, so leaf k holds triangle k and the expected answers
    // below can be plain numbers.
    for (S32 i = 0; i < n; i++)
        out.write(&i, 4);
    out.write(&m, 8);
    for (const BvhNode& node : nodes)
    {
        F32 box[6] = { node.box.min.x, node.box.min.y, node.box.min.z, node.box.max.x, node.box.max.y, node.box.max.z };
        out.write(&node.child, 4);
        out.write(&node.first, 4);
        out.write(box, 24);
    }
    clearError();
    MemoryInputStream in(out.getPtr(), out.getSize());
    Bvh bvh(&tris, in);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    // Depth counts the steps below the root, so the last leaf is at 300.
    EXPECT_EQ(bvh.depth(), n - 1);
    QuadBvh quad(bvh);
    // The bound of 150 allows each quad level to take in two binary levels.
    EXPECT_GE(quad.depth(), (n - 1) / 2);
    forEachSimd([&]
    {
        // From above, the nearest triangle is the last one; from below, the first one.
        for (F32 dz : { -1.0f, 1.0f })
        {
            // At (1, 1) each triangle is hit with u = v = 0.25. From z = 1000 the nearest is the
            // one at z = 300, at t = 700; from z = -1000 it is the one at z = 0, at t = 1000.
            Vec3f o(1, 1, dz < 0 ? 1000.0f : -1000.0f), d(0, 0, dz);
            for (int which = 0; which < 2; which++)
            {
                F32 t = 1e30f, u, v;
                S32 tri = -1;
                bool hit = which ? quad.intersect(o, d, t, u, v, tri) : bvh.intersect(o, d, t, u, v, tri);
                ASSERT_TRUE(hit);
                EXPECT_EQ(tri, dz < 0 ? n - 1 : 0);
                EXPECT_TRUE(which ? quad.intersectAny(o, d, 1e30f) : bvh.intersectAny(o, d, 1e30f));
            }
        }
    });
}
