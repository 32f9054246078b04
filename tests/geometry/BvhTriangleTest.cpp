// geometry/BvhTriangleTest.cpp: triangle records, their local frames and the conversion from meshes.
#include "geometry/BvhTriangle.hpp"

#include "BvhTestSupport.hpp"
#include "base/Error.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace FW;

namespace
{

// Checks the frame stored with each triangle, which maps its corners to (0, 0, 0), (1, 0, 0) and
// (0, 1, 0), and the conversion that fills triangle records from a mesh. The frame tests go from
// an exact case through random corners to triangles without area. The conversion tests call
// meshToTriangles repeatedly on the same output vectors and then feed it bad indices, watching the
// global error state.
void expectNear(const Vec3f& a, const Vec3f& b, F32 tol = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Matrix first, then offset: the same mapping that the ray test applies to an origin.
Vec3f toLocal(const BvhTriangle& t, const Vec3f& p) { return t.worldToLocal * p + t.worldToLocalOffset; }

} // namespace

// Every value in this case is a short binary fraction, so exact equality is used instead of a
// tolerance.
TEST(BvhTriangle, UnitRightTriangleHasIdentityFrame)
{
    BvhTriangle t = makeTri(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0));
    EXPECT_EQ(triangleNormal(t), Vec3f(0, 0, 1));
    EXPECT_EQ(t.worldToLocal, Mat3f());
    EXPECT_EQ(t.worldToLocalOffset, Vec3f());
    EXPECT_EQ(toLocal(t, Vec3f(0.25f, 0.25f, 2)), Vec3f(0.25f, 0.25f, 2));
    EXPECT_EQ(t.material, nullptr);
    EXPECT_EQ(t.indices, Vec3i());
}

// The four points fix the whole frame: three corners and the tip of the unit normal placed at the
// first corner. The last one shows that local z measures true distance from the plane. Rounding
// grows for thin random triangles, hence the tolerance.
TEST(BvhTriangle, CornersMapToTheLocalBasis)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<F32> d(-10.0f, 10.0f);
    for (int i = 0; i < 100; i++)
    {
        Vec3f p0(d(rng), d(rng), d(rng)), p1(d(rng), d(rng), d(rng)), p2(d(rng), d(rng), d(rng));
        BvhTriangle t = makeTri(p0, p1, p2);
        Vec3f n = triangleNormal(t);
        EXPECT_NEAR(length(n), 1.0f, 1e-5f);
        expectNear(toLocal(t, p0), Vec3f(0, 0, 0));
        expectNear(toLocal(t, p1), Vec3f(1, 0, 0));
        expectNear(toLocal(t, p2), Vec3f(0, 1, 0));
        expectNear(toLocal(t, p0 + n), Vec3f(0, 0, 1));
    }
}

// Corners without area have no invertible frame, so the record holds a zero matrix and zero
// offset. Any point then maps to zero, and a ray test gets 0 / 0 for t and reports no hit.
TEST(BvhTriangle, DegenerateTriangleMapsEverythingToZero)
{
    const Vec3f cases[][3] = {
        { Vec3f(1, 2, 3), Vec3f(1, 2, 3), Vec3f(1, 2, 3) },   // one point
        { Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(2, 2, 2) },   // collinear
        { Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(5, 0, 0) },   // two corners coincide
    };
    for (const auto& c : cases)
    {
        BvhTriangle t = makeTri(c[0], c[1], c[2]);
        EXPECT_EQ(triangleNormal(t), Vec3f());
        EXPECT_EQ(t.worldToLocal, Mat3f::filled(0));
        EXPECT_EQ(t.worldToLocalOffset, Vec3f());
        EXPECT_EQ(toLocal(t, Vec3f(7, 8, 9)), Vec3f());
    }
}

TEST(BvhTriangle, MeshConversionKeepsOrderMaterialsAndAttributes)
{
    Mesh<MeshVertex> mesh;
    // The points (i, i * i) lie on a parabola, so no three are collinear and each triangle below
    // has a proper frame.
    for (int i = 0; i < 4; i++)
    {
        MeshVertex v;
        v.p = Vec3f((F32)i, (F32)(i * i), 1.0f);
        v.n = Vec3f(0, 0, 1);
        v.t = Vec2f(0.5f * (F32)i, 1.0f);
        v.c = Vec3f(0.1f * (F32)i, 0.2f, 0.3f);
        mesh.addVertex(v);
    }
    S32 a = mesh.addSubmesh();
    // The empty submesh sits between two filled ones, so a conversion that skipped it would shift
    // the material of the last one.
    S32 empty = mesh.addSubmesh();
    S32 b = mesh.addSubmesh();
    mesh.mutableIndices(a).add(Vec3i(0, 1, 2));
    mesh.mutableIndices(b).add(Vec3i(1, 2, 3));
    mesh.mutableIndices(b).add(Vec3i(3, 2, 0));
    mesh.material(b).glossiness = 7.0f;

    // The wrong starting sizes, 5 and 9, show that the call replaces what the vectors held.
    std::vector<BvhTriangle> tris(5);
    std::vector<const Material*> mats(9);
    for (int pass = 0; pass < 2; pass++) // a second call gives the same result, not twice as much
    {
        meshToTriangles(mesh, tris, mats);
        // Fatal checks, because the lines below index up to element 2.
        ASSERT_EQ(tris.size(), 3u);
        ASSERT_EQ(mats.size(), 3u);
        EXPECT_EQ(mats[(size_t)a], &mesh.material(a));
        EXPECT_EQ(mats[(size_t)empty], &mesh.material(empty)) << "an empty submesh still has its entry";
        EXPECT_EQ(mats[(size_t)b], &mesh.material(b));
        EXPECT_EQ(tris[0].indices, Vec3i(0, 1, 2));
        EXPECT_EQ(tris[1].indices, Vec3i(1, 2, 3));
        EXPECT_EQ(tris[2].indices, Vec3i(3, 2, 0));
        EXPECT_EQ(tris[0].material, &mesh.material(a));
        EXPECT_EQ(tris[2].material->glossiness, 7.0f);
        EXPECT_EQ(tris[2].vertices[0].p, mesh.vertex(3).p);
        EXPECT_EQ(tris[2].vertices[1].t, mesh.vertex(2).t);
        EXPECT_EQ(tris[2].vertices[2].c, mesh.vertex(0).c);
        EXPECT_EQ(tris[1].worldToLocal, makeTri(mesh.vertex(1).p, mesh.vertex(2).p, mesh.vertex(3).p).worldToLocal);
    }

    // An ObjVertex mesh has no colours: the corners get zero.
    Mesh<ObjVertex> obj(mesh);
    // Reuses the filled vectors. Attributes both vertex types have, such as position, normal and
    // texture coordinate, must come through unchanged.
    meshToTriangles(obj, tris, mats);
    ASSERT_EQ(tris.size(), 3u);
    EXPECT_EQ(tris[2].vertices[0].p, mesh.vertex(3).p);
    EXPECT_EQ(tris[2].vertices[0].n, mesh.vertex(3).n);
    EXPECT_EQ(tris[2].vertices[0].t, mesh.vertex(3).t);
    EXPECT_EQ(tris[2].vertices[0].c, Vec3f());

    // A mesh without submeshes must still clear the three entries left from the call before.
    MeshBase none;
    meshToTriangles(none, tris, mats);
    EXPECT_TRUE(tris.empty());
    EXPECT_TRUE(mats.empty());
}

TEST(BvhTriangle, OutOfRangeIndicesAreSkippedWithAnError)
{
    Mesh<ObjVertex> mesh;
    for (int i = 0; i < 3; i++)
    {
        ObjVertex v;
        v.p = Vec3f((F32)i, (F32)(i == 2), 0);
        mesh.addVertex(v);
    }
    S32 s = mesh.addSubmesh();
    // With three vertices the valid indices are 0 to 2. The second triangle goes one past the end
    // and the third is negative; only this first one may survive.
    mesh.mutableIndices(s).add(Vec3i(0, 1, 2));
    mesh.mutableIndices(s).add(Vec3i(0, 1, 3));
    mesh.mutableIndices(s).add(Vec3i(-1, 1, 2));
    std::vector<BvhTriangle> tris;
    std::vector<const Material*> mats;
    // Sets aside an error that may already be pending, so the message checked below comes from
    // this call. It is put back before the ASSERT, which could leave the test early.
    String saved = clearError();
    meshToTriangles(mesh, tris, mats);
    EXPECT_TRUE(hasError());
    EXPECT_STREQ(getError().getPtr(), "meshToTriangles(): Vertex index out of range in submesh 0!");
    restoreError(saved);
    ASSERT_EQ(tris.size(), 1u);
    EXPECT_EQ(tris[0].indices, Vec3i(0, 1, 2));
}
