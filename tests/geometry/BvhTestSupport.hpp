// geometry/BvhTestSupport.hpp: triangle soups and a tree checker shared by the BVH tests.
#pragma once

#include "geometry/SplitBvh.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace FW
{

inline BvhTriangle makeTri(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    MeshVertex v[3];
    v[0].p = a;
    v[1].p = b;
    v[2].p = c;
    v[0].t = Vec2f(0.0f, 0.0f);
    v[1].t = Vec2f(1.0f, 0.0f);
    v[2].t = Vec2f(0.0f, 1.0f);
    return makeBvhTriangle(v[0], v[1], v[2]);
}

// n small triangles scattered in the unit cube, plus a few long ones across it, so that spatial splits happen.
inline std::vector<BvhTriangle> randomSoup(int n, U32 seed, int numLong = 0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<F32> u(0.0f, 1.0f), s(-0.03f, 0.03f);
    std::vector<BvhTriangle> tris;
    for (int i = 0; i < n; i++)
    {
        Vec3f c(u(rng), u(rng), u(rng));
        tris.push_back(makeTri(c + Vec3f(s(rng), s(rng), s(rng)), c + Vec3f(s(rng), s(rng), s(rng)), c + Vec3f(s(rng), s(rng), s(rng))));
    }
    for (int i = 0; i < numLong; i++)
    {
        F32 y = u(rng), z = u(rng);
        tris.push_back(makeTri(Vec3f(0.0f, y, z), Vec3f(1.0f, y + 0.01f, z), Vec3f(1.0f, y, z + 0.02f)));
    }
    return tris;
}

inline bool boxContains(const Vec4f& omin, const Vec4f& omax, const Vec4f& imin, const Vec4f& imax)
{
    return omin.x <= imin.x && omin.y <= imin.y && omin.z <= imin.z && omax.x >= imax.x && omax.y >= imax.y && omax.z >= imax.z;
}

// Checks the structural invariants of a finished build; returns the depth of the tree.
inline int checkSplitBvh(const SplitBvh& bvh)
{
    size_t numTris = bvh.triangles->size();
    EXPECT_GE(bvh.nodeCount, 1);
    EXPECT_EQ((U64)bvh.nodeCount, 2 * bvh.leafCount - 1) << "every split adds two nodes";
    EXPECT_EQ(bvh.leafReferenceCount, (U64)bvh.references.size()) << "each reference in exactly one leaf";
    EXPECT_LE(bvh.references.size(), std::max<size_t>(2 * numTris, numTris)) << "duplication is bounded";

    std::vector<int> refSeen(bvh.references.size(), 0);
    std::vector<int> triSeen(numTris, 0);
    std::vector<int> nodeSeen((size_t)bvh.nodeCount, 0);
    U64 leaves = 0, leafRefs = 0;
    int maxDepth = 0;
    std::vector<std::pair<S64, int>> stack{ { 0, 0 } };
    while (!stack.empty())
    {
        auto [i, depth] = stack.back();
        stack.pop_back();
        maxDepth = std::max(maxDepth, depth);
        if (i < 0 || i >= bvh.nodeCount || nodeSeen[(size_t)i]++)
        {
            ADD_FAILURE() << "node " << i << " out of range or reached twice";
            return maxDepth;
        }
        const SplitBvhNode& n = bvh.nodes[(size_t)i];
        if (n.isLeaf())
        {
            leaves++;
            leafRefs += n.references.size();
            if (numTris != 0)
            {
                EXPECT_FALSE(n.references.empty()) << "leaf " << i << " is empty";
                EXPECT_LE(n.references.size(), (size_t)bvh.maxLeafSize) << "leaf " << i;
            }
            for (S32 r : n.references)
            {
                refSeen[(size_t)r]++;
                const SplitBvhReference& ref = bvh.references[(size_t)r];
                triSeen[(size_t)ref.triangle]++;
                EXPECT_TRUE(boxContains(n.min, n.max, ref.min, ref.max)) << "leaf " << i << " misses reference " << r;
            }
            continue;
        }
        EXPECT_TRUE(n.references.empty()) << "inner node " << i << " keeps references";
        EXPECT_GT(n.child, i) << "children follow their parent";
        for (S64 c = n.child; c <= n.child + 1; c++)
        {
            if (c >= bvh.nodeCount)
                continue;
            EXPECT_TRUE(boxContains(n.min, n.max, bvh.nodes[(size_t)c].min, bvh.nodes[(size_t)c].max)) << "child " << c << " leaves parent " << i;
            stack.push_back({ c, depth + 1 });
        }
    }
    EXPECT_EQ(leaves, bvh.leafCount);
    EXPECT_EQ(leafRefs, bvh.leafReferenceCount);
    for (size_t r = 0; r < refSeen.size(); r++)
        EXPECT_EQ(refSeen[r], 1) << "reference " << r;
    for (size_t t = 0; t < numTris; t++)
        EXPECT_GE(triSeen[t], 1) << "triangle " << t << " is in no leaf";
    return maxDepth;
}

} // namespace FW
