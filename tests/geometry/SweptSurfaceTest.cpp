// geometry/SweptSurfaceTest.cpp: surfaces of revolution, generalised cylinders, flat triangles and the face grid.
#include "geometry/SweptSurface.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace FW;

namespace
{

// A flat profile of n samples along x at height y = k, normals +y.
Curve flatProfile(S32 n)
{
    // Radius 1 + k and height k differ at each sample, so swapped coordinates or a wrong sample
    // index show up in the positions.
    Curve c((size_t)n);
    for (S32 k = 0; k < n; k++)
    {
        c[(size_t)k].V = Vec3f(1.0f + (F32)k, (F32)k, 0.0f);
        c[(size_t)k].T = Vec3f(1.0f, 0.0f, 0.0f);
        c[(size_t)k].N = Vec3f(0.0f, 1.0f, 0.0f);
        c[(size_t)k].K = Vec3f(0.0f, 0.5f, 0.0f);
    }
    return c;
}

// A straight sweep along z with the frame N, B = y, T = z (N = x by default).
Curve straightSweep(S32 n, const Vec3f& N = Vec3f(1, 0, 0))
{
    // N can be passed in so that the frame need not be orthonormal; B and T stay on the y and z
    // axes.
    Curve c((size_t)n);
    for (S32 j = 0; j < n; j++)
    {
        c[(size_t)j].V = Vec3f(0.0f, 0.0f, (F32)j);
        c[(size_t)j].N = N;
        c[(size_t)j].B = Vec3f(0, 1, 0);
        c[(size_t)j].T = Vec3f(0, 0, 1);
    }
    return c;
}

void expectNear(const Vec3f& want, const Vec3f& got, const char* what)
{
    EXPECT_NEAR(want.x, got.x, 1e-5f) << what;
    EXPECT_NEAR(want.y, got.y, 1e-5f) << what;
    EXPECT_NEAR(want.z, got.z, 1e-5f) << what;
}

// True only if each corner of each face names an existing position; a surface without faces
// passes.
bool facesInRange(const Surface& s)
{
    for (const Vec3i& f : s.faces)
        for (S32 c = 0; c < 3; c++)
            if (f[c] < 0 || (size_t)f[c] >= s.positions.size())
                return false;
    return true;
}

} // namespace

TEST(SweptSurface, SurfRevRingsJoinAroundTheAxis)
{
    // Vertices are stored ring by ring, so sample k of ring j is at j * 3 + k: index 3 starts ring
    // 1 and index 8 is the last sample of ring 2.
    Surface s = surfRev(flatProfile(3), 4);
    ASSERT_EQ(12u, s.positions.size());
    EXPECT_EQ(12u, s.normals.size());
    EXPECT_EQ(12u, s.curvatures.size());
    EXPECT_TRUE(s.texCoords.empty());
    ASSERT_EQ(16u, s.faces.size()) << "4 rings x 2 quads x 2";
    EXPECT_TRUE(facesInRange(s));
    // A quarter turn about +y takes x to -z; normals are the rotated profile normals negated.
    expectNear(Vec3f(0.0f, 0.0f, -1.0f), s.positions[3], "ring 1, sample 0");
    expectNear(Vec3f(-3.0f, 2.0f, 0.0f), s.positions[8], "ring 2, sample 2");
    // The profile normal lies along the axis of revolution, so turning leaves it alone and only
    // the sign change remains. The curvature below is turned but not negated.
    expectNear(Vec3f(0.0f, -1.0f, 0.0f), s.normals[5], "negated normal");
    expectNear(Vec3f(0.0f, 0.5f, 0.0f), s.curvatures[7], "rotated curvature");
    // The last ring (9..11) is joined to ring 0.
    EXPECT_EQ(Vec3i(0, 9, 10), s.faces[12]);
    // Three ring pairs with 2 quads of 2 triangles use faces 0 to 11, so 12 and 13 are the first
    // ones that wrap round to ring 0.
    EXPECT_EQ(Vec3i(0, 10, 1), s.faces[13]);

    Surface none = surfRev(flatProfile(3), 0);
    EXPECT_TRUE(none.positions.empty() && none.faces.empty());
    // A single sample per ring still makes vertices, but there is no neighbour to form a quad
    // with.
    Surface single = surfRev(flatProfile(1), 5);
    EXPECT_EQ(5u, single.positions.size());
    EXPECT_TRUE(single.faces.empty());
    EXPECT_TRUE(surfRev(Curve(), 0xFFFFFFFFu).positions.empty()) << "an empty profile, even with a wrapped count";

    // A count wrapped from -1, or one past the cap, is an error before anything is allocated.
    String saved = clearError();
    EXPECT_TRUE(surfRev(flatProfile(2), (U32)-1).positions.empty());
    EXPECT_NE(nullptr, std::strstr(getError().getPtr(), "surfRev: expected at most 16777216 vertices, got 2 x 4294967295")) << getError().getPtr();
    clearError();
    // 4096 x 4097 is 16781312, just one ring of 4096 above the cap of 16777216, so this checks the
    // limit closely.
    EXPECT_TRUE(genCyl(flatProfile(4096), straightSweep(4097)).positions.empty());
    EXPECT_TRUE(hasError());
    restoreError(saved);
}

TEST(SweptSurface, BentProfileIsAnError)
{
    Curve bent = flatProfile(3);
    // Only one normal leaves the plane while the positions stay flat, so the check has to look at
    // more than V.
    bent[1].N.z = 0.25f;
    String saved = clearError();
    testing::internal::CaptureStderr();
    Surface s = surfRev(bent, 8);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("surfRev profile curve must be flat on xy plane.\n", err);
    EXPECT_TRUE(hasError());
    EXPECT_TRUE(s.positions.empty() && s.faces.empty()) << "the process goes on, with nothing made";
    // Cleared so that the later check can show that genCyl prints its message without setting an
    // error, unlike surfRev, which sets one and returns nothing.
    clearError();

    testing::internal::CaptureStderr();
    Surface c = genCyl(bent, straightSweep(2));
    EXPECT_EQ("genCyl profile curve must be flat on xy plane.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(6u, c.positions.size()) << "genCyl reports and sweeps anyway";
    EXPECT_FALSE(hasError());
    restoreError(saved);

    Curve withNaN = flatProfile(2);
    // A test written as z != 0 would reject NaN, so the expected result depends on how the
    // comparison is phrased.
    withNaN[0].V.z = NAN;
    withNaN[1].T.z = -0.0f;
    EXPECT_TRUE(isProfileFlat(withNaN)) << "NaN and -0 count as 0";
    EXPECT_FALSE(isProfileFlat(bent));
}

TEST(SweptSurface, GenCylFollowsTheFrames)
{
    // A skewed frame F = (N, B, T) with N = (2, 1, 0): its inverse transpose, the frame itself, its transpose and its
    // inverse all send the profile normal y to different directions (F^-T y = (-0.5, 1, 0); F y = F^-1 y = y;
    // F^T y = (1, 1, 0)).
    Surface s = genCyl(flatProfile(3), straightSweep(3, Vec3f(2, 1, 0)));
    ASSERT_EQ(9u, s.positions.size());
    ASSERT_EQ(9u, s.texCoords.size());
    EXPECT_EQ(9u, s.normals.size());
    EXPECT_EQ(8u, s.faces.size()) << "open: 2 ring pairs x 2 quads x 2";
    EXPECT_TRUE(facesInRange(s));
    // The coordinates are expected to be back at 0, not 1, on the last ring and the last sample.
    const F32 u[3] = { 0.0f, 0.5f, 0.0f };
    const F32 v[3] = { 0.0f, 0.5f, 0.0f };
    for (S32 j = 0; j < 3; j++)
        for (S32 k = 0; k < 3; k++)
        {
            EXPECT_EQ(Vec2f(u[j], v[k]), s.texCoords[(size_t)sweepVertexIndex(k, j, 3)]) << "ring " << j << " sample " << k;
            // V + x N + y B with the profile point (1 + k, k, 0).
            expectNear(Vec3f(2.0f + 2.0f * (F32)k, 1.0f + 2.0f * (F32)k, (F32)j), s.positions[(size_t)sweepVertexIndex(k, j, 3)], "position");
        }
    // The inverse transpose sends y to (-0.5, 1, 0), whose length is sqrt(1.25). Negated and
    // scaled by r, about 0.894, it becomes (0.447, -0.894, 0).
    const F32 r = 1.0f / std::sqrt(1.25f);
    expectNear(Vec3f(0.5f * r, -r, 0.0f), s.normals[4], "negated and normalised, through the inverse transpose");
    // The profile curvature (0, 0.5, 0) maps to (-0.25, 0.5, 0) and is then halved. Unlike the
    // normal it is neither negated nor normalised.
    expectNear(Vec3f(-0.125f, 0.25f, 0.0f), s.curvatures[4], "half of the profile curvature through the inverse transpose");

    Surface one = genCyl(flatProfile(3), straightSweep(1));
    EXPECT_EQ(3u, one.positions.size());
    EXPECT_TRUE(one.faces.empty());
    // With one ring the divisor, ring count minus one, is zero. The NaN is expected behaviour, so
    // code that reads these coordinates has to allow for it.
    EXPECT_TRUE(std::isnan(one.texCoords[0].x)) << "0 / 0";
    EXPECT_TRUE(genCyl(flatProfile(3), Curve()).positions.empty()) << "an empty sweep";
    EXPECT_TRUE(genCyl(Curve(), straightSweep(4)).faces.empty()) << "an empty profile";
}

TEST(SweptSurface, SweepFaceGrid)
{
    struct Case { S64 ringSize, ringCount; bool closed; std::vector<Vec3i> faces; };
    // Vertex k of ring j is j * ringSize + k. In the closed 2 x 2 case the second pair joins ring
    // 1 (2, 3) back to ring 0 (0, 1). Sizes too small for a quad give no faces, and the signed
    // negative size must not turn into a huge loop count.
    const Case cases[] = {
        { 3, 2, false, { Vec3i(3, 0, 1), Vec3i(3, 1, 4), Vec3i(4, 1, 2), Vec3i(4, 2, 5) } },
        { 2, 2, true, { Vec3i(2, 0, 1), Vec3i(2, 1, 3), Vec3i(0, 2, 3), Vec3i(0, 3, 1) } },
        { 0, 5, true, {} },
        { 1, 5, true, {} },
        { 3, 0, true, {} },
        { 3, 0, false, {} },
        { 3, 1, false, {} },
        { -4, 3, false, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.faces, buildSweepFaces(c.ringSize, c.ringCount, c.closed)) << c.ringSize << " x " << c.ringCount << (c.closed ? " closed" : " open");
}

TEST(SweptSurface, TrianglesGetFlatNormals)
{
    // The edges (0, 1, 0) and (1, 0, 0) have the cross product (0, 0, -1), yet +z is expected, so
    // normals point against the right-hand rule for the corner order. The last three corners lie
    // on one line and give a zero normal instead of NaN.
    std::vector<Vec3f> corners = { Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 1), Vec3f(2, 2, 2), Vec3f(3, 3, 3) };
    Surface s = surfaceFromTriangles(corners);
    ASSERT_EQ(6u, s.normals.size());
    EXPECT_EQ(corners, s.positions);
    EXPECT_EQ((std::vector<Vec3i>{ Vec3i(0, 1, 2), Vec3i(3, 4, 5) }), s.faces);
    for (S32 i = 0; i < 3; i++)
        EXPECT_EQ(Vec3f(0, 0, 1), s.normals[(size_t)i]);
    for (S32 i = 3; i < 6; i++)
        EXPECT_EQ(Vec3f(0.0f), s.normals[(size_t)i]) << "degenerate triangle";
    EXPECT_EQ(std::vector<Vec2f>(6), s.texCoords);
    EXPECT_TRUE(s.curvatures.empty());

    String saved = clearError();
    // Five corners leave an incomplete triangle. The whole input is refused, including the first
    // triangle, which was complete.
    corners.pop_back();
    Surface bad = surfaceFromTriangles(corners);
    EXPECT_TRUE(hasError());
    EXPECT_NE(nullptr, std::strstr(getError().getPtr(), "expected a multiple of 3 corners"));
    EXPECT_TRUE(bad.positions.empty());
    restoreError(saved);
}
