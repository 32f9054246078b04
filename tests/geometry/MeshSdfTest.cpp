// geometry/MeshSdfTest.cpp: tetrahedra, crossings, normals, the mesher against a plain reference, and bad arguments.
#include "geometry/MeshSdf.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"
#include "geometry/SdfFunctions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace FW;

namespace
{

// One sixth of the triple product of the edges from corner 0. Swapping two corners flips the sign,
// which the point-in-tetrahedron test relies on.
F32 signedVolume(const Tetrahedron& t)
{
    Vec3f a = t.corners[1] - t.corners[0], b = t.corners[2] - t.corners[0], c = t.corners[3] - t.corners[0];
    return dot(a, cross(b, c)) / 6.0f;
}

// The mesher written out plainly: every cube, every tetrahedron, every edge, nothing shared or skipped.
Surface referenceMesh(const Vec3f& a, const Vec3f& b, F32 s, const SdfFunction& f)
{
    // The order of this table decides the order of the crossings, and with it vertex order and
    // winding. It must agree with the mesher for the byte comparison to hold.
    static const S32 edges[6][2] = { {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3} };
    Surface out;
    Vec3f lo = min(a, b), hi = max(a, b);
    F32 inv = 1.0f / s;
    S32 n[3];
    // One more cube than fit in the extent: 2.0 with cells of 0.5 gives 4 + 1 = 5. So even a box
    // thinner than a cell gets one layer. Multiplying by inv instead of dividing by s matters too,
    // as the two can round to different counts.
    for (S32 k = 0; k < 3; k++)
        n[k] = (S32)(std::floor(inv * (hi[k] - lo[k])) + 1.0f);
    // Gives each triangle three vertices of its own, even where neighbours touch, so face i is
    // always (3i, 3i + 1, 3i + 2).
    auto tri = [&](const Vec3f& p0, const Vec3f& p1, const Vec3f& p2) {
        S32 m = (S32)out.positions.size();
        for (const Vec3f* p : { &p0, &p1, &p2 })
        {
            out.positions.push_back(*p);
            out.normals.push_back(sdfNormal(*p, f));
        }
        out.faces.push_back(Vec3i(m, m + 1, m + 2));
    };
    for (S32 i = 0; i < n[0]; i++)
        for (S32 j = 0; j < n[1]; j++)
            for (S32 k = 0; k < n[2]; k++)
            {
                Tetrahedron tets[6];
                // The corner is computed afresh from the indices. Adding s step by step would
                // gather rounding errors and break the bitwise match.
                splitCubeIntoTetrahedra(Vec3f(s * (F32)i + lo.x, s * (F32)j + lo.y, s * (F32)k + lo.z), s, tets);
                for (const Tetrahedron& t : tets)
                {
                    Vec3f c[6];
                    // Crossings found so far. One corner against three cuts 3 edges, two against
                    // two cuts 4, and corners all on one side cut none.
                    S32 m = 0;
                    for (const auto& e : edges)
                    {
                        Vec3f x;
                        if (findEdgeCrossing(t.corners[e[0]], t.corners[e[1]], f, x))
                            c[m++] = x;
                    }
                    if (m == 3)
                        tri(c[0], c[1], c[2]);
                    else if (m == 4)
                    {
                        // The crossings come in table order, not around the quad. With corners 0
                        // and 1 inside they lie on edges 02, 03, 12, 13, and the outline runs c0,
                        // c1, c3, c2. c0 and c3 sit on opposite edges in each of the
                        // two-against-two cases, so they form the diagonal shared by both
                        // triangles.
                        tri(c[0], c[2], c[3]);
                        tri(c[0], c[3], c[1]);
                    }
                }
            }
    out.texCoords.resize(out.positions.size());
    return out;
}

template <class T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    // Bytes are compared so that even -0 against +0 counts as a difference. Empty vectors are
    // handled first, because their data() may be null and memcmp must not be given null, even for
    // zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void expectSameSurface(const Surface& want, const Surface& got, const char* what)
{
    EXPECT_EQ(want.positions.size(), got.positions.size()) << what;
    EXPECT_TRUE(sameBytes(want.positions, got.positions)) << what;
    EXPECT_TRUE(sameBytes(want.normals, got.normals)) << what;
    EXPECT_TRUE(sameBytes(want.texCoords, got.texCoords)) << what;
    EXPECT_TRUE(sameBytes(want.faces, got.faces)) << what;
}

} // namespace

TEST(MeshSdf, SixTetrahedraFillTheCube)
{
    // The corner table mixes orientations (the winding follows the table), so volumes are compared unsigned;
    // every point of the cube must then lie in exactly one tetrahedron.
    struct Case { Vec3f o; F32 s; };
    const Case cases[] = { { Vec3f(0, 0, 0), 1.0f }, { Vec3f(-3.5f, 2.0f, 7.25f), 0.5f }, { Vec3f(1, 1, 1), 2.0f } };
    for (const Case& c : cases)
    {
        Tetrahedron t[6];
        splitCubeIntoTetrahedra(c.o, c.s, t);
        F32 sum = 0.0f;
        for (S32 i = 0; i < 6; i++)
        {
            // The six volumes are equal, so each is a sixth of the cube: 8 / 6 for the cell of
            // size 2.
            F32 v = std::fabs(signedVolume(t[i]));
            EXPECT_NEAR(c.s * c.s * c.s / 6.0f, v, 1e-5f * c.s * c.s * c.s) << "tetrahedron " << i;
            sum += v;
            EXPECT_EQ(c.o, t[i].corners[0]) << "every tetrahedron starts at the minimum corner";
            bool far = false;
            // Holding both the minimum and the far corner means that all six tetrahedra share the
            // cube's main diagonal.
            for (const Vec3f& p : t[i].corners)
                far = far || p == c.o + Vec3f(c.s);
            EXPECT_TRUE(far) << "tetrahedron " << i << " holds the far corner";
        }
        EXPECT_NEAR(c.s * c.s * c.s, sum, 1e-5f * c.s * c.s * c.s);
        EXPECT_EQ(c.o + Vec3f(1, 1, 0) * c.s, t[0].corners[2]) << "the first tetrahedron's corner 2 is cube corner 5";

        for (S32 trial = 0; trial < 200; trial++)
        {
            // The multipliers scatter the points over the cube, with coordinates below 1 before
            // scaling. The different fractions keep two coordinates from being equal, so no point
            // falls on a diagonal plane between two tetrahedra, where it would count twice.
            Vec3f q = c.o + Vec3f((F32)((trial * 37) % 101) + 0.37f, (F32)((trial * 53) % 97) + 0.61f, (F32)((trial * 71) % 89) + 0.13f) / 101.0f * c.s;
            S32 hits = 0;
            for (const Tetrahedron& tet : t)
            {
                F32 v = signedVolume(tet);
                bool in = true;
                for (S32 k = 0; k < 4; k++)
                {
                    Tetrahedron sub = tet;
                    // With q in place of one corner, the volume keeps its sign if q is on the
                    // inner side of the opposite face. Multiplying by v cancels the tetrahedron's
                    // own orientation, so q is inside when all four products are non-negative.
                    sub.corners[k] = q;
                    in = in && signedVolume(sub) * v >= 0.0f;
                }
                hits += in ? 1 : 0;
            }
            EXPECT_EQ(1, hits) << "point " << trial;
        }
    }
}

TEST(MeshSdf, UnitSphereLiesOnTheRadius)
{
    Surface s = meshSdf(Vec3f(-1.5f), Vec3f(1.5f), 0.1f, sphereSdf(Vec3f(0.0f), 1.0f));
    ASSERT_GT(s.faces.size(), 1000u);
    EXPECT_EQ(s.positions.size(), 3 * s.faces.size());
    EXPECT_EQ(s.positions.size(), s.normals.size());
    EXPECT_EQ(s.positions.size(), s.texCoords.size());
    EXPECT_TRUE(s.curvatures.empty());
    F32 worstRadius = 0.0f, worstNormal = 1.0f;
    for (size_t i = 0; i < s.positions.size(); i++)
    {
        // Keeps the worst case, so that a failure prints one number instead of one line per
        // vertex.
        worstRadius = std::max(worstRadius, std::fabs(length(s.positions[i]) - 1.0f));
        worstNormal = std::min(worstNormal, dot(s.normals[i], normalize(s.positions[i])));
        EXPECT_EQ(Vec2f(0.0f), s.texCoords[i]);
    }
    // A cell edge is at most 0.1 * sqrt(3) long. Halved 32 times, that is about 4e-11, far below
    // the spacing of floats near 1.
    EXPECT_LT(worstRadius, 2e-6f) << "32 bisection steps reach float precision";
    // A dot product near +1, and not -1, also shows that the normals point outwards.
    EXPECT_GT(worstNormal, 0.99999f);
    for (size_t f = 0; f < s.faces.size(); f++)
        EXPECT_EQ(Vec3i((S32)f * 3, (S32)f * 3 + 1, (S32)f * 3 + 2), s.faces[f]);
}

TEST(MeshSdf, SameSurfaceAsThePlainAlgorithm)
{
    // Offset boxes and odd cell sizes, so that neighbouring cubes do not always share corner coordinates.
    setDifferenceSlots(sphereSdf(Vec3f(0.1f, 0.0f, 0.0f), 0.9f), sphereSdf(Vec3f(0.6f, 0.3f, 0.2f), 0.5f));
    // differenceSdf and smoothUnionSdf take no parts as arguments but read these shared slots when
    // called. The slots must be filled before meshing, and each test that uses them sets its own.
    setSmoothUnionSlots(sphereSdf(Vec3f(-0.4f, 0, 0), 0.5f), sphereSdf(Vec3f(0.4f, 0, 0), 0.5f), planeSdf);
    struct Case { const char* name; SdfFunction f; Vec3f a, b; F32 s; };
    // The torus box is given with its corners in descending order, and the small cells of the
    // chunk case make enough rows to divide among threads.
    const Case cases[] = {
        { "sphere", sphereSdf(Vec3f(0.13f, -0.07f, 0.21f), 0.77f), Vec3f(-1.37f, -1.11f, -0.93f), Vec3f(1.2f, 1.05f, 1.3f), 0.13f },
        { "torus", torusSdf(Vec3f(0.0f), 0.8f, 0.3f), Vec3f(1.3f, 0.5f, 1.3f), Vec3f(-1.3f, -0.5f, -1.3f), 0.0917f },
        { "heart", heartSdf, Vec3f(-1.6f, -1.4f, -1.0f), Vec3f(1.6f, 1.6f, 1.0f), 0.21f },
        { "difference", differenceSdf, Vec3f(-1.1f), Vec3f(1.2f), 0.17f },
        { "smooth union", smoothUnionSdf, Vec3f(-1.0f, -0.7f, -0.7f), Vec3f(1.0f, 0.7f, 0.7f), 0.113f },
        { "far from the origin", sphereSdf(Vec3f(1000.0f), 0.5f), Vec3f(999.3f), Vec3f(1000.7f), 0.0731f },
        { "several chunks of rows", sphereSdf(Vec3f(0.05f, -0.02f, 0.01f), 0.83f), Vec3f(-0.97f), Vec3f(0.95f), 0.0321f },
        { "a caller's lambda", [](const Vec3f& p) { return length(p * Vec3f(1.0f, 1.3f, 0.8f)) - 0.9f; }, Vec3f(-1.2f), Vec3f(1.2f), 0.0625f },
    };
    for (const Case& c : cases)
    {
        Surface want = referenceMesh(c.a, c.b, c.s, c.f);
        // Two empty surfaces would compare equal and prove nothing.
        ASSERT_FALSE(want.faces.empty()) << c.name;
        // Run with the default, 4 and 0 as thread count: the split of the work must not show in
        // the output, not even in the order of the vertices.
        expectSameSurface(want, meshSdf(c.a, c.b, c.s, c.f), c.name);
        expectSameSurface(want, meshSdf(c.a, c.b, c.s, c.f, 4), c.name);
        expectSameSurface(want, meshSdf(c.a, c.b, c.s, c.f, 0), c.name);
    }
}

TEST(MeshSdf, CornerOrderDoesNotMatter)
{
    SdfFunction f = sphereSdf(Vec3f(0.2f, 0.1f, 0.0f), 0.6f);
    Vec3f a(-1.0f, -0.9f, -0.8f), b(0.9f, 1.0f, 0.8f);
    Surface want = meshSdf(a, b, 0.1f, f);
    expectSameSurface(want, meshSdf(b, a, 0.1f, f), "swapped");
    // Swaps y alone, so neither argument is the minimum corner; the bounds have to be sorted per
    // axis.
    expectSameSurface(want, meshSdf(Vec3f(a.x, b.y, a.z), Vec3f(b.x, a.y, b.z), 0.1f, f), "mixed");
}

TEST(MeshSdf, EmptyAndThinBoxes)
{
    // The function is positive everywhere, so no edge changes sign. This is a valid empty result,
    // unlike the rejected arguments further down.
    Surface none = meshSdf(Vec3f(-1.0f), Vec3f(1.0f), 0.1f, [](const Vec3f&) { return 1.0f; });
    EXPECT_TRUE(none.positions.empty() && none.faces.empty() && none.texCoords.empty() && none.normals.empty());

    // Thinner than a cell along y: still one layer, which holds the plane y = 0.
    Surface thin = meshSdf(Vec3f(0.0f, -0.01f, 0.0f), Vec3f(1.0f, 0.01f, 1.0f), 0.1f, planeSdf);
    // The extent 0.02 over cells of 0.1 gives floor(0.2) + 1 = 1 layer, reaching from y = -0.01 to
    // 0.09.
    ASSERT_FALSE(thin.faces.empty());
    for (const Vec3f& p : thin.positions)
        EXPECT_NEAR(0.0f, p.y, 1e-6f);
}

TEST(MeshSdf, ZeroCountsAsOutside)
{
    // Starts at a value that none of the checks expect, so a result that was never written would
    // be noticed.
    Vec3f x(7.0f);
    EXPECT_TRUE(findEdgeCrossing(Vec3f(0.5f, -1.0f, 0.25f), Vec3f(0.5f, 0.0f, 0.25f), planeSdf, x));
    EXPECT_NEAR(0.0f, x.y, 1e-6f) << "the crossing is the zero end";
    // Bisection keeps one end inside and one outside; the inside one is returned.
    EXPECT_LE(x.y, 0.0f) << "the result is never on the positive side";
    EXPECT_TRUE(findEdgeCrossing(Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.0f, -2.0f, 0.0f), planeSdf, x)) << "either order";
    EXPECT_NEAR(0.0f, x.y, 1e-6f);
    EXPECT_FALSE(findEdgeCrossing(Vec3f(0.0f), Vec3f(0.0f, 1.0f, 0.0f), planeSdf, x)) << "0 and positive do not cross";
    EXPECT_FALSE(findEdgeCrossing(Vec3f(0.0f, -2.0f, 0.0f), Vec3f(0.0f, -1.0f, 0.0f), planeSdf, x));
    // NaN is inside.
    EXPECT_TRUE(findEdgeCrossing(Vec3f(0.0f), Vec3f(1.0f), [](const Vec3f& p) { return p.x < 0.5f ? NAN : 1.0f; }, x));
    // The function is NaN below x = 0.5 and 1 above it, and the crossing is found at that border.
    // A comparison such as f >= 0 fails for NaN, which places it on the inside.
    EXPECT_NEAR(0.5f, x.x, 1e-6f);
}

TEST(MeshSdf, NormalIsTheUnitGradient)
{
    Vec3f n = sdfNormal(Vec3f(0.0f, 0.0f, 2.0f), sphereSdf(Vec3f(0.0f), 1.0f));
    EXPECT_NEAR(1.0f, n.z, 1e-6f);
    EXPECT_NEAR(0.0f, n.x, 1e-6f);
    // A constant function has no gradient, and normalising it must give zero instead of NaN.
    EXPECT_EQ(Vec3f(0.0f), sdfNormal(Vec3f(1.0f), [](const Vec3f&) { return 3.0f; }));
    EXPECT_EQ(Vec3f(0.0f, 1.0f, 0.0f), sdfNormal(Vec3f(0.3f, 0.2f, 0.1f), planeSdf));
}

TEST(MeshSdf, BuildingBlockValues)
{
    // The three spheres are so far apart that near one of them the others add next to nothing to
    // the smooth union. The expected values are therefore those of a single sphere.
    setSmoothUnionSlots(sphereSdf(Vec3f(-10, 0, 0), 1.0f), sphereSdf(Vec3f(10, 0, 0), 1.0f), sphereSdf(Vec3f(0, 10, 0), 1.0f));
    setDifferenceSlots(sphereSdf(Vec3f(0.0f), 1.0f), sphereSdf(Vec3f(1, 0, 0), 1.0f));
    struct Case { const char* name; SdfFunction f; Vec3f p; F32 want; F32 tol; };
    // The torus lies around the y axis: on its ring the distance is minus the tube radius, and at
    // the hole it is 2 - 0.5 = 1.5. The difference behaves like max(D1, -D2): at (1, 0, 0) D1 is 0
    // and D2 is -1, which gives 1.
    const Case cases[] = {
        { "sphere at its centre", sphereSdf(Vec3f(0.0f), 1.0f), Vec3f(0.0f), -1.0f, 0.0f },
        { "sphere outside", sphereSdf(Vec3f(0.0f), 1.0f), Vec3f(2, 0, 0), 1.0f, 0.0f },
        { "torus on its ring", torusSdf(Vec3f(0.0f), 2.0f, 0.5f), Vec3f(0, 0, 2), -0.5f, 1e-6f },
        { "torus at its hole", torusSdf(Vec3f(0.0f), 2.0f, 0.5f), Vec3f(0.0f), 1.5f, 1e-6f },
        { "torus moved by its position", torusSdf(Vec3f(5, 1, 0), 2.0f, 0.5f), Vec3f(7, 1, 0), -0.5f, 1e-6f },
        { "plane", planeSdf, Vec3f(3, -2, 1), -2.0f, 0.0f },
        { "heart at the origin", heartSdf, Vec3f(0.0f), -1.0f, 0.0f },
        { "smooth union near U1", smoothUnionSdf, Vec3f(-10, 2, 0), 1.0f, 1e-5f },
        { "smooth union near U3", smoothUnionSdf, Vec3f(0, 10, 0), -1.0f, 1e-5f },
        { "difference: D2 cut away", differenceSdf, Vec3f(1, 0, 0), 1.0f, 0.0f },
        { "difference: D1 stays", differenceSdf, Vec3f(-0.5f, 0, 0), -0.5f, 1e-6f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.want, c.f(c.p), c.tol) << c.name;
}

TEST(MeshSdf, BadArgumentsGiveAnEmptySurface)
{
    SdfFunction sphere = sphereSdf(Vec3f(0.0f), 1.0f);
    // message is only a part of the expected text, so a case can leave out details such as the
    // printed form of NaN.
    struct Case { const char* name; Vec3f a, b; F32 s; SdfFunction f; const char* message; };
    // The limits are reached one by one. The sign-change case has about 801 cubes per axis, some
    // 514 million, which is within the cube limit, so the triangle limit stops it. In the
    // bisecting case the cube corners are multiples of 0.25 and do not throw; the exception comes
    // while narrowing the crossing between x = 2 and 2.25.
    const Case cases[] = {
        { "zero cell", Vec3f(-1.0f), Vec3f(1.0f), 0.0f, sphere, "expected a positive finite cell size, got 0" },
        { "negative cell", Vec3f(-1.0f), Vec3f(1.0f), -0.1f, sphere, "expected a positive finite cell size, got -0.1" },
        { "NaN cell", Vec3f(-1.0f), Vec3f(1.0f), NAN, sphere, "expected a positive finite cell size" },
        { "infinite cell", Vec3f(-1.0f), Vec3f(1.0f), INFINITY, sphere, "expected a positive finite cell size" },
        { "tiny cell", Vec3f(-1.0f), Vec3f(1.0f), 1e-6f, sphere, "expected at most" },
        { "subnormal cell", Vec3f(-1.0f), Vec3f(1.0f), 1e-40f, sphere, "expected at most" },
        { "huge box", Vec3f(-3e38f), Vec3f(3e38f), 1.0f, sphere, "expected at most" },
        // Few cubes in all, but each axis keeps tables as long as itself.
        { "long thin box", Vec3f(0.0f), Vec3f(1e8f, 0.5f, 0.5f), 1.0f, sphere, "expected at most 1048576 cubes along each axis, got 1e+08 along x" },
        { "long thin box along z", Vec3f(0.0f), Vec3f(0.5f, 0.5f, 1e8f), 1.0f, sphere, "got 1e+08 along z" },
        { "nanometre cell over a unit edge", Vec3f(0.0f), Vec3f(1.0f), 1e-9f, sphere, "expected at most 1048576 cubes along each axis" },
        { "every axis at its limit", Vec3f(0.0f), Vec3f(1048575.0f), 1.0f, sphere, "expected at most 1073741824 cubes, got 1048576 x 1048576 x 1048576" },
        { "NaN corner", Vec3f(NAN, 0, 0), Vec3f(1.0f), 0.1f, sphere, "expected finite box corners" },
        { "empty function", Vec3f(-1.0f), Vec3f(1.0f), 0.1f, SdfFunction(), "expected a distance function" },
        { "empty slot", Vec3f(-1.0f), Vec3f(1.0f), 0.5f, smoothUnionSdf, "slot U3" },
        { "a sign change in every cube", Vec3f(0.0f), Vec3f(20.0f), 0.025f,
          [](const Vec3f& p) { return ((S32)(p.x * 40.0f + 0.5f) + (S32)(p.y * 40.0f + 0.5f) + (S32)(p.z * 40.0f + 0.5f)) % 2 ? 1.0f : -1.0f; },
          "expected at most 33554432 triangles" },
        { "throwing function", Vec3f(-1.0f), Vec3f(1.0f), 0.5f, [](const Vec3f&) -> F32 { throw std::runtime_error("boom"); }, "boom" },
        { "throwing while bisecting", Vec3f(0.0f), Vec3f(4.0f), 0.25f,
          [](const Vec3f& p) -> F32 { if (std::fmod(p.x, 0.25f) != 0.0f) throw std::runtime_error("off the grid"); return p.x - 2.1f; },
          "off the grid" },
    };
    // Setting the slots after the table is built still works, because smoothUnionSdf looks them up
    // when it is called. U3 is left empty for the slot case.
    setSmoothUnionSlots(sphere, sphere, SdfFunction());
    // With 4 threads an exception may start on a worker, and it must still arrive here as an error
    // instead of ending the program.
    for (S32 threads : { 1, 4 })
        for (const Case& c : cases)
        {
            // Takes any pending error out of the way, so that hasError() reflects this call alone.
            // restoreError() puts it back afterwards.
            String saved = clearError();
            Surface s = meshSdf(c.a, c.b, c.s, c.f, threads);
            EXPECT_TRUE(hasError()) << c.name;
            EXPECT_NE(nullptr, std::strstr(getError().getPtr(), c.message)) << c.name << ": expected \"" << c.message << "\", got \"" << getError().getPtr() << "\"";
            EXPECT_TRUE(s.positions.empty() && s.faces.empty() && s.texCoords.empty()) << c.name;
            restoreError(saved);
        }
    // Called directly, the empty slot throws; meshSdf turns the same exception into an error
    // message.
    EXPECT_THROW(smoothUnionSdf(Vec3f(0.0f)), std::logic_error);
}

TEST(MeshSdf, EveryOrientationOfAGridHasTheSameLimits)
{
    // 18 million cubes with one thin axis: each orientation meshes (a sphere outside the box: nothing to emit); with
    // 2 x 24000 x 24000, past the total, each is refused.
    SdfFunction far = sphereSdf(Vec3f(-10.0f), 1.0f);
    const Vec3f grids[] = { Vec3f(2, 3001, 3001), Vec3f(3001, 2, 3001), Vec3f(3001, 3001, 2) };
    for (const Vec3f& n : grids)
    {
        String saved = clearError();
        // An extent of n - 1 with cells of 1 gives exactly n cubes per axis, so each grid has 2 *
        // 3001 * 3001 = 18012002.
        Surface s = meshSdf(Vec3f(0.0f), n - Vec3f(1.0f), 1.0f, far, 4);
        EXPECT_FALSE(hasError()) << n.x << " x " << n.y << " x " << n.z << ": " << getError().getPtr();
        EXPECT_TRUE(s.faces.empty());
        clearError();
        // Keeps the thin axis where it was. 2 * 24000 * 24000 is 1152000000, above the total of
        // 1073741824, while each axis stays far below its own limit, so the refusal can only come
        // from the total.
        Vec3f big(n.x == 2 ? 2.0f : 24000.0f, n.y == 2 ? 2.0f : 24000.0f, n.z == 2 ? 2.0f : 24000.0f);
        meshSdf(Vec3f(0.0f), big - Vec3f(1.0f), 1.0f, far, 4);
        EXPECT_NE(nullptr, std::strstr(getError().getPtr(), "expected at most 1073741824 cubes")) << getError().getPtr();
        restoreError(saved);
    }
}
