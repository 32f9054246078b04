// geometry/QuadBvhTest.cpp: the collapse of a Bvh into four-wide nodes and the four-wide box test.
#include "geometry/QuadBvh.hpp"

#include "BvhTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace FW;

namespace
{

// Checks four-wide nodes against the binary tree they are built from. The triangles are laid out
// in a row along x, one unit apart and 0.5 wide, so their number alone decides the shape of the
// tree. The first test looks at the collapsed root and its unused lanes, the second feeds one
// hand-made box to both box tests, and the third runs whole walks with rays that hold NaN or
// infinity. The binary tree refers to the triangle vector by pointer, so each test keeps that
// vector alive beside it.
std::vector<BvhTriangle> row(int n)
{
    std::vector<BvhTriangle> tris;
    for (int i = 0; i < n; i++)
        tris.push_back(makeTri(Vec3f((F32)i, 0, 0), Vec3f((F32)i + 0.5f, 0, 0), Vec3f((F32)i, 0.5f, 0)));
    return tris;
}

} // namespace

TEST(QuadBvh, CollapseTakesChildrenAndGrandchildren)
{
    struct Case { int numTris; S32 rootCount; };
    // 8: the root is a leaf; 9: two leaf children (5 and 4); 40: both children are inner, so four grandchildren.
    const Case cases[] = { { 8, 0 }, { 9, 2 }, { 40, 4 } };
    for (const Case& c : cases)
    {
        std::vector<BvhTriangle> tris = row(c.numTris);
        Bvh bvh(&tris, Bvh::Method_Median);
        QuadBvh quad(bvh);
        ASSERT_FALSE(quad.nodes.empty());
        const QuadBvhNode& root = quad.nodes[0];
        EXPECT_EQ(root.count(), c.rootCount) << c.numTris << " triangles";
        // The collapse regroups nodes but keeps the triangle order and the number of leaf blocks,
        // so a leaf's child value means the same in both trees.
        EXPECT_EQ(quad.triangleIndices, bvh.triangleIndices);
        EXPECT_EQ(quad.leafBlocks.size(), bvh.leafBlocks.size());
        if (c.rootCount == 0)
        {
            EXPECT_EQ(quad.nodes.size(), 1u);
            EXPECT_TRUE(root.isLeaf());
            EXPECT_EQ(root.child, bvh.nodes[0].child) << "the same block";
            continue;
        }
        for (S32 k = c.rootCount; k < 4; k++)
            for (int a = 0; a < QuadBvhNode::NumArrays; a++)
                EXPECT_EQ(root.box[a][k], 0.0f) << "unused lanes hold zero boxes";
        // Any ray through the origin meets the zero boxes of unused lanes; they must not count.
        QuadBvhRay ray = { { -1, 0, 0 }, { 1, std::numeric_limits<F32>::infinity(), std::numeric_limits<F32>::infinity() }, 1e30f };
        F32 tNear[4];
        // Bit k of the mask stands for lane k. With two children, shifting right by 2 leaves just
        // the bits of lanes 2 and 3, which must be zero.
        U32 mask = QuadBvh::intersectBoxes(root, ray, tNear);
        EXPECT_EQ(mask >> c.rootCount, 0u);
        EXPECT_NE(mask, 0u) << "the ray along y = z = 0 runs through every child's box";
    }
}

TEST(QuadBvh, BoxTestWithZeroDirectionComponents)
{
    QuadBvhNode node;
    const F32 lo[3] = { 0, 0, 0 }, hi[3] = { 1, 1, 1 };
    for (int k = 0; k < 3; k++)
    {
        // Relies on the min arrays being numbered x, y, z in a row from MinX, and the max arrays
        // likewise from MaxX.
        node.box[QuadBvhNode::MinX + k][0] = lo[k];
        node.box[QuadBvhNode::MaxX + k][0] = hi[k];
    }
    node.countBits = 1;
    // The reciprocal of a zero direction component is infinite. An origin exactly on a face then
    // gives 0 x infinity, which is NaN, and the test must still report a hit there.
    const F32 inf = std::numeric_limits<F32>::infinity();
    struct Case { const char* name; F32 o[3]; F32 inv[3]; bool hit; };
    const Case cases[] = {
        { "inside the slab", { 0.5f, 0.5f, -1 }, { inf, inf, 1 }, true },
        { "on the min face", { 0.0f, 0.5f, -1 }, { inf, inf, 1 }, true },
        { "on the max face", { 1.0f, 1.0f, -1 }, { inf, -inf, 1 }, true },
        { "outside the slab", { 1.5f, 0.5f, -1 }, { inf, inf, 1 }, false },
        { "behind", { 0.5f, 0.5f, 2 }, { inf, inf, 1 }, false },
    };
    for (const Case& c : cases)
    {
        QuadBvhRay ray = { { c.o[0], c.o[1], c.o[2] }, { c.inv[0], c.inv[1], c.inv[2] }, 10.0f };
        F32 tNear[4];
        // Just lane 0 is filled and counted, so a hit must give exactly 1; a stray bit from
        // another lane would fail the hit cases.
        EXPECT_EQ(QuadBvh::intersectBoxes(node, ray, tNear) == 1u, c.hit) << c.name;
        AABB box{ Vec3f(0, 0, 0), Vec3f(1, 1, 1) };
        F32 entry, exit;
        EXPECT_EQ(Bvh::intersectBox(box, Vec3f(c.o[0], c.o[1], c.o[2]), Vec3f(c.inv[0], c.inv[1], c.inv[2]), 10.0f, entry, exit), c.hit) << c.name << " (binary)";
        if (c.hit)
        {
            // The ray starts at z = -1 and moves one unit per t, so it enters the face at z = 0
            // when t = 1. In the case behind the box, z = 2 puts both faces at negative t, -2 and
            // -1.
            EXPECT_EQ(tNear[0], 1.0f) << c.name;
        }
    }
}

TEST(QuadBvh, RaysWithInfiniteOrNanPartsEndTheirWalk)
{
    // Such rays pass the inverted boxes of unused lanes (0 x infinity is NaN on every axis); the walk must still end
    // and find what the binary walk finds: nothing, since no lane's t lies in (0, tMax).
    const F32 inf = std::numeric_limits<F32>::infinity(), nan = std::numeric_limits<F32>::quiet_NaN();
    struct Case { const char* name; Vec3f o, d; };
    const Case cases[] = {
        { "NaN direction", Vec3f(-1, 0.1f, 0.1f), Vec3f(nan, nan, nan) },
        { "infinite direction", Vec3f(-1, 0.1f, 0.1f), Vec3f(inf, inf, -inf) },
        { "infinite origin", Vec3f(inf, inf, inf), Vec3f(1, 0, 0) },
    };
    for (int n : { 9, 40, 300 })
    {
        std::vector<BvhTriangle> tris = row(n);
        Bvh bvh(&tris, Bvh::Method_Sah);
        QuadBvh quad(bvh);
        for (const Case& c : cases)
        {
            F32 t = 1e30f, u, v;
            S32 tri = -1;
            // A walk that failed to end would show up here as a hanging test, not as a failed
            // expectation.
            EXPECT_FALSE(quad.intersect(c.o, c.d, t, u, v, tri)) << c.name << ", " << n << " triangles";
            EXPECT_FALSE(quad.intersectAny(c.o, c.d, 1e30f)) << c.name << ", " << n << " triangles";
            tri = -1;
            EXPECT_FALSE(bvh.intersect(c.o, c.d, t, u, v, tri)) << c.name << ", " << n << " triangles";
            EXPECT_FALSE(bvh.intersectAny(c.o, c.d, 1e30f)) << c.name << ", " << n << " triangles";
        }
    }
}
