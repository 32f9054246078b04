// mesh/MeshSimplifyTest.cpp: edge-collapse simplification: the zero-error clean-up, a flat grid, invariants.
#include "mesh/Mesh.hpp"

#include "mesh/MeshTestUtil.hpp"

#include <gtest/gtest.h>

using namespace FW;

namespace
{

// An n x n grid of quads in the z = 0 plane, with its own vertices per row pair so that some vertices repeat bytewise.
Mesh<ObjVertex> makeGrid(S32 n, bool bumpy = false)
{
    Mesh<ObjVertex> m;
    for (S32 y = 0; y <= n; y++)
        for (S32 x = 0; x <= n; x++)
        {
            ObjVertex v = {};
            v.p = Vec3f((F32)x, (F32)y, bumpy ? (F32)((x * 7 + y * 3) % 5) : 0.0f);
            v.n = Vec3f(0, 0, 1);
            v.t = Vec2f((F32)x / n, (F32)y / n);
            m.addVertex(v);
        }
    S32 sm = m.addSubmesh();
    for (S32 y = 0; y < n; y++)
        for (S32 x = 0; x < n; x++)
        {
            S32 i = y * (n + 1) + x;
            m.mutableIndices(sm).add(Vec3i(i, i + 1, i + n + 2));
            m.mutableIndices(sm).add(Vec3i(i, i + n + 2, i + n + 1));
        }
    return m;
}

void expectWellFormed(const MeshBase& m)
{
    for (S32 s = 0; s < m.numSubmeshes(); s++)
        for (S32 i = 0; i < m.indices(s).getSize(); i++)
        {
            Vec3i t = m.indices(s)[i];
            for (S32 k = 0; k < 3; k++)
            {
                EXPECT_GE(t[k], 0);
                EXPECT_LT(t[k], m.numVertices());
            }
            Vec3f a = m.getVertexAttrib(t.x, 0).getXYZ(), b = m.getVertexAttrib(t.y, 0).getXYZ(), c = m.getVertexAttrib(t.z, 0).getXYZ();
            EXPECT_FALSE(a == b || b == c || c == a) << "triangle " << i << " has coincident corners";
        }
}

} // namespace

TEST(MeshSimplify, ZeroErrorOnlyMergesAndDropsCoincidentCorners)
{
    // Two triangles with their own copies of shared vertices, plus one whose corners 0 and 1 coincide.
    Mesh<ObjVertex>* quad = makeQuad();
    Mesh<ObjVertex> m;
    m.addSubmesh();
    for (S32 i = 0; i < 2; i++)
    {
        Vec3i t = quad->indices(0)[i];
        S32 base = m.numVertices();
        for (S32 k = 0; k < 3; k++)
            m.addVertex(quad->vertex(t[k]));
        m.mutableIndices(0).add(Vec3i(base, base + 1, base + 2));
    }
    ObjVertex twin = quad->vertex(0);
    twin.n = Vec3f(1, 0, 0);
    S32 base = m.numVertices();
    m.addVertex(quad->vertex(0));
    m.addVertex(twin);
    m.addVertex(quad->vertex(1));
    m.mutableIndices(0).add(Vec3i(base, base + 1, base + 2));

    m.simplify(0.0f);
    EXPECT_EQ(4, m.numVertices());
    ASSERT_EQ(2, m.indices(0).getSize());
    expectWellFormed(m);
    delete quad;
}

TEST(MeshSimplify, LargeErrorCollapsesAFlatGrid)
{
    Mesh<ObjVertex> m = makeGrid(16);
    S32 before = m.numTriangles();
    S32 verts = m.numVertices();
    m.simplify(1e6f);
    EXPECT_LT(m.numTriangles(), before / 8);
    EXPECT_LE(m.numVertices(), verts);
    expectWellFormed(m);
    for (S32 i = 0; i < m.numVertices(); i++)
    {
        EXPECT_EQ(0.0f, m.vertex(i).p.z) << "collapses stay in the plane";
        EXPECT_NEAR(1.0f, length(m.vertex(i).n), 1e-5f);
    }
}

TEST(MeshSimplify, ErrorBoundLimitsTheCollapses)
{
    // More error allowed never keeps more triangles; nothing grows.
    Mesh<ObjVertex> m0 = makeGrid(12, true);
    S32 prev = m0.numTriangles();
    for (F32 err : { 0.0f, 0.5f, 2.0f, 8.0f, 1e9f })
    {
        Mesh<ObjVertex> m = makeGrid(12, true);
        m.simplify(err);
        EXPECT_LE(m.numTriangles(), prev) << "maxError " << err;
        EXPECT_LE(m.numVertices(), m0.numVertices());
        expectWellFormed(m);
        prev = m.numTriangles();
    }
    Mesh<ObjVertex> exact = makeGrid(12, true);
    exact.simplify(0.0f);
    EXPECT_EQ(m0.numTriangles(), exact.numTriangles());
}

TEST(MeshSimplify, WithoutPositionsNothingHappens)
{
    MeshBase m;
    m.addAttrib(AttribType_Normal, AttribFormat_F32, 3);
    m.resizeVertices(3);
    m.addSubmesh();
    m.mutableIndices(0).add(Vec3i(0, 0, 1));
    m.simplify(100.0f);
    EXPECT_EQ(3, m.numVertices());
    EXPECT_EQ(1, m.numTriangles());
}
