// geometry/BvhTestSupport.hpp: triangle soups and a tree checker shared by the BVH tests.
#pragma once

#include "geometry/SplitBvh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace FW
{

// Builds triangle lists and rays for the BVH tests and gives them a slow but simple answer to
// compare with. makeTri turns three points into a full triangle record, and the soup and sphere
// builders make whole scenes from it. testRays aims rays at such a scene, and the two oracle scans
// run a one-triangle test over the list to say what a tree walk must report. checkSplitBvh stands
// apart: it walks a finished SplitBvh from node 0 and checks its counts, boxes and links through
// gtest expectations.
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
        // Each corner lies within 0.03 of the centre c along every axis, so a triangle is small
        // against the unit cube and may stick out of it slightly.
        Vec3f c(u(rng), u(rng), u(rng));
        tris.push_back(makeTri(c + Vec3f(s(rng), s(rng), s(rng)), c + Vec3f(s(rng), s(rng), s(rng)), c + Vec3f(s(rng), s(rng), s(rng))));
    }
    for (int i = 0; i < numLong; i++)
    {
        // A sliver running the whole cube along x but only 0.01 high and 0.02 deep. Its box
        // overlaps those of many small triangles, which makes cutting it attractive to a spatial
        // split.
        F32 y = u(rng), z = u(rng);
        tris.push_back(makeTri(Vec3f(0.0f, y, z), Vec3f(1.0f, y + 0.01f, z), Vec3f(1.0f, y, z + 0.02f)));
    }
    return tris;
}

// Only x, y and z are compared, so w may hold anything. The comparison is inclusive: a parent may
// share faces with its child, and a box contains itself.
inline bool boxContains(const Vec4f& omin, const Vec4f& omax, const Vec4f& imin, const Vec4f& imax)
{
    return omin.x <= imin.x && omin.y <= imin.y && omin.z <= imin.z && omax.x >= imax.x && omax.y >= imax.y && omax.z >= imax.z;
}

// Checks the structural invariants of a finished build; returns the depth of the tree.
inline int checkSplitBvh(const SplitBvh& bvh)
{
    size_t numTris = bvh.triangles->size();
    EXPECT_GE(bvh.nodeCount, 1);
    // Starting from one leaf, a split turns a leaf into an inner node with two leaves, so 4 leaves
    // need 7 nodes.
    EXPECT_EQ((U64)bvh.nodeCount, 2 * bvh.leafCount - 1) << "every split adds two nodes";
    EXPECT_EQ(bvh.leafReferenceCount, (U64)bvh.references.size()) << "each reference in exactly one leaf";
    EXPECT_LE(bvh.references.size(), std::max<size_t>(2 * numTris, numTris)) << "duplication is bounded";

    std::vector<int> refSeen(bvh.references.size(), 0);
    std::vector<int> triSeen(numTris, 0);
    std::vector<int> nodeSeen((size_t)bvh.nodeCount, 0);
    U64 leaves = 0, leafRefs = 0;
    int maxDepth = 0;
    // Entries are node index and depth, with the root at depth 0, so a tree of one leaf returns 0.
    std::vector<std::pair<S64, int>> stack{ { 0, 0 } };
    while (!stack.empty())
    {
        auto [i, depth] = stack.back();
        stack.pop_back();
        maxDepth = std::max(maxDepth, depth);
        // The range test must come first, because nodeSeen is indexed right after it. The
        // post-increment lets the first visit pass and catches the second, which also ends the
        // walk if the links form a cycle.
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
            // An empty scene still has a root, which is then a leaf without references, so the
            // size rules hold only when there are triangles.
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
    // A reference belongs to one leaf, but a spatial split can give a triangle several references,
    // so the triangle count is checked as at least one, not exactly one.
    for (size_t t = 0; t < numTris; t++)
        EXPECT_GE(triSeen[t], 1) << "triangle " << t << " is in no leaf";
    return maxDepth;
}

} // namespace FW

namespace FW
{

// A closed bumpy sphere of about 2 x rings x segs triangles.
inline std::vector<BvhTriangle> bumpySphere(int rings, int segs)
{
    auto at = [&](int r, int s)
    {
        // Taking s modulo segs makes the last column reuse the angle of column 0 exactly.
        // Computing it from a full turn would leave rounding gaps along the seam.
        F32 th = 3.1415927f * (F32)r / (F32)rings, ph = 6.2831855f * (F32)(s % segs) / (F32)segs;
        // The radius stays between 0.95 and 1.05, and the bump vanishes at the top pole, where
        // sin(5 * 0) is 0.
        F32 rad = 1.0f + 0.05f * std::sin(7.0f * ph) * std::sin(5.0f * th);
        return Vec3f(rad * std::sin(th) * std::cos(ph), rad * std::cos(th), rad * std::sin(th) * std::sin(ph));
    };
    std::vector<BvhTriangle> tris;
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < segs; s++)
        {
            tris.push_back(makeTri(at(r, s), at(r + 1, s), at(r + 1, s + 1)));
            // In row 0 this triangle has two corners on the pole and so no area, which puts some
            // degenerate triangles into the scene.
            tris.push_back(makeTri(at(r, s), at(r + 1, s + 1), at(r, s + 1)));
        }
    return tris;
}

// The ray test of one triangle in the leaf test's order of operations.
inline bool oracleTriangle(const BvhTriangle& tri, const Vec3f& o, const Vec3f& d, F32 tBest, F32& t, F32& u, F32& v)
{
    // The matrix maps the triangle to the unit right triangle in z = 0: row 2 gives the height
    // above the plane, rows 0 and 1 give u and v. Callers compare results with exact equality, so
    // regrouping these sums could change the last bits and fail the tests.
    const Mat3f& m = tri.worldToLocal;
    const Vec3f& T = tri.worldToLocalOffset;
    F32 oz = ((m(2, 0) * o.x + m(2, 1) * o.y) + m(2, 2) * o.z) + T.z;
    F32 dz = (m(2, 0) * d.x + m(2, 1) * d.y) + m(2, 2) * d.z;
    // For the unit right triangle with o = (0.25, 0.25, 1) and d = (0, 0, -1), oz is 1 and dz is
    // -1, giving t = 1 and u = v = 0.25. A ray parallel to the plane divides by zero, which the
    // test below rejects.
    F32 tt = -oz / dz;
    F32 uu = tt * ((m(0, 0) * d.x + m(0, 1) * d.y) + m(0, 2) * d.z) + (((m(0, 0) * o.x + m(0, 1) * o.y) + m(0, 2) * o.z) + T.x);
    F32 vv = tt * ((m(1, 0) * d.x + m(1, 1) * d.y) + m(1, 2) * d.z) + (((m(1, 0) * o.x + m(1, 1) * o.y) + m(1, 2) * o.z) + T.y);
    // Written as the negation of what a hit needs, so a NaN, which fails every comparison, counts
    // as a miss. Zero-area triangles rely on this: their zero matrix gives 0 / 0.
    if (!(tt > 0.0f && tt < tBest && uu >= 0.0f && vv >= 0.0f && uu + vv < 1.0f))
        return false;
    t = tt;
    u = uu;
    v = vv;
    return true;
}

// A miss is triangle = -1 with t still at the limit of the ray, the same state a tree walk must
// leave behind.
struct OracleHit
{
    F32 t;
    F32 u = 0.0f, v = 0.0f;
    S32 triangle = -1;
};

// The closest hit over every triangle; ties keep the lower index.
inline OracleHit oracleClosest(const std::vector<BvhTriangle>& tris, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    OracleHit h;
    h.t = tMax;
    // h.t goes in as the limit and comes back as the new distance, so the limit shrinks with each
    // hit. The strict comparison against it is what makes a later tie lose.
    for (size_t i = 0; i < tris.size(); i++)
        if (oracleTriangle(tris[i], o, d, h.t, h.t, h.u, h.v))
            h.triangle = (S32)i;
    return h;
}

// Stops at the first triangle hit before tMax, in list order; which one it was and where does not
// matter.
inline bool oracleAny(const std::vector<BvhTriangle>& tris, const Vec3f& o, const Vec3f& d, F32 tMax)
{
    F32 t, u, v;
    for (const BvhTriangle& tri : tris)
        if (oracleTriangle(tri, o, d, tMax, t, u, v))
            return true;
    return false;
}

// The direction is not normalised, so t and tMax count in lengths of d.
struct TestRay
{
    Vec3f o, d;
    F32 tMax;
};

// Random rays through the scene box, rays from triangle centres in random directions, and axis-aligned rays. With
// onCornerPlanes the axis-aligned rays start on the planes of the triangles' corners, grazing axis-aligned faces;
// keep that to scenes of axis-aligned faces, since the transform test may round a graze past a slanted edge into
// a hit outside the triangle's box, which no walk can find.
inline std::vector<TestRay> testRays(const std::vector<BvhTriangle>& tris, int count, U32 seed, bool onCornerPlanes = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<F32> u(0.0f, 1.0f), s(-1.0f, 1.0f);
    // The box starts inside out, so the first corner sets both ends.
    Vec3f lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (const BvhTriangle& t : tris)
        for (const MeshVertex& c : t.vertices)
        {
            lo = min(lo, c.p);
            hi = max(hi, c.p);
        }
    Vec3f ext = hi - lo;
    std::vector<TestRay> rays;
    for (int i = 0; i < count; i++)
    {
        TestRay r;
        // Every seventh ray gets a limit of at most half the box diagonal, so some hits lie beyond
        // it. As 7 and 3 share no factor, the limit falls on all three kinds in turn: i = 0, 7 and
        // 14 are kinds 0, 1 and 2.
        r.tMax = (i % 7 == 0) ? 0.5f * length(ext) * u(rng) : 1e30f;
        int kind = i % 3;
        // An empty list has to take this branch, since the others compute rng() % tris.size().
        if (kind == 0 || tris.empty())
        {
            // Origins cover the box widened by a fifth of its extent on each side: for a box from
            // 0 to 1, they run from -0.2 to 1.2.
            r.o = lo - ext * 0.2f + Vec3f(u(rng) * ext.x, u(rng) * ext.y, u(rng) * ext.z) * 1.4f;
            r.d = Vec3f(s(rng), s(rng), s(rng));
        }
        else if (kind == 1)
        {
            const BvhTriangle& t = tris[rng() % tris.size()];
            r.o = (t.vertices[0].p + t.vertices[1].p + t.vertices[2].p) * (1.0f / 3.0f);
            r.d = Vec3f(s(rng), s(rng), s(rng));
        }
        else
        {
            const BvhTriangle& t = tris[rng() % tris.size()];
            r.o = t.vertices[rng() % 3].p;
            if (!onCornerPlanes)
                r.o += Vec3f(s(rng), s(rng), s(rng)) * 0.1f;
            // Picks one of the two axes that differ from axis: for axis 2, the sum is 3 or 4,
            // giving 0 or 1.
            int axis = (int)(rng() % 3), other = (axis + 1 + (int)(rng() % 2)) % 3;
            r.o[other] += (u(rng) - 0.5f) * ext[other];
            r.d = Vec3f(0, 0, 0);
            r.d[axis] = (rng() % 2) ? 1.0f : -1.0f;
            // Moves the origin back against the direction by a full extent, so the ray starts at
            // or before the near side of the box, up to the jitter, and crosses all of it.
            r.o[axis] -= r.d[axis] * ext[axis];
        }
        rays.push_back(r);
    }
    return rays;
}

} // namespace FW
