// mesh/MeshSimplifyTest.cpp: edge-collapse simplification: the zero-error clean-up, a flat grid, invariants, the pinned output.
#include "mesh/Mesh.hpp"

#include "base/Hash.hpp"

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

TEST(MeshSimplify, EmptyMeshesStayEmpty)
{
    Mesh<ObjVertex> none;
    none.addSubmesh();
    none.simplify(1.0f);
    EXPECT_EQ(0, none.numVertices());
    EXPECT_EQ(0, none.numTriangles());

    // Vertices that no triangle uses are not output.
    Mesh<ObjVertex> loose = makeGrid(2);
    loose.mutableIndices(0).clear();
    loose.simplify(1.0f);
    EXPECT_EQ(0, loose.numVertices());
    EXPECT_EQ(1, loose.numSubmeshes());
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

// The exact mesh out of the simplifier on fixed inputs, pinned as a hash, so that reworking the simplifier's data
// structures cannot change which edges collapse or in which order (ties included: the flat grids cost alike).
namespace
{

U32 mix(U32 x)
{
    x ^= x >> 16; x *= 0x7feb352dU; x ^= x >> 15; x *= 0x846ca68bU; x ^= x >> 16;
    return x;
}

F32 jitter(S32 x, S32 y, U32 seed) { return (F32)(mix((U32)x * 73856093U ^ (U32)y * 19349663U ^ seed) & 1023) / 1024.0f; }

// A height field of n x n quads over [0, 1]^2, made with plain arithmetic (no libm, so the bits are the same
// everywhere); the right half has its own copies of the vertices on the middle column (another texture
// coordinate: an attribute seam), and the top rows form a second submesh. A flat field has +0 and -0 heights.
template <class V> Mesh<V> makeField(S32 n, F32 amplitude, U32 seed)
{
    Mesh<V> m;
    const S32 w = n + 2;    // one extra column for the seam copies
    S32 mid = n / 2;
    auto at = [&](S32 x, S32 y, bool right) { return y * w + ((x == mid && right) ? n + 1 : x); };
    for (S32 y = 0; y <= n; y++)
        for (S32 col = 0; col < w; col++)
        {
            S32 x = (col == n + 1) ? mid : col;
            F32 fx = (F32)x / n, fy = (F32)y / n;
            V v = {};
            v.p = Vec3f(fx, fy, amplitude * (4.0f * fx * (1.0f - fx) * (2.0f * fy * fy - fy) + 0.25f * jitter(x, y, seed)));
            v.n = normalize(Vec3f(fx - 0.5f, 0.5f - fy * fy, 1.0f + jitter(y, x, seed)));
            v.t = Vec2f(fx + ((col == n + 1) ? 1.0f : 0.0f), fy);
            if constexpr (sizeof(V) == sizeof(MeshVertex))
                v.c = Vec3f(jitter(x, y, seed + 1), jitter(x, y, seed + 2), 0.5f);
            m.addVertex(v);
        }
    S32 lower = m.addSubmesh(), upper = m.addSubmesh();
    for (S32 y = 0; y < n; y++)
        for (S32 x = 0; x < n; x++)
        {
            bool right = x >= mid;
            S32 a = at(x, y, right), b = at(x + 1, y, right), c = at(x + 1, y + 1, right), d = at(x, y + 1, right);
            S32 sm = (y >= n - n / 4) ? upper : lower;
            m.mutableIndices(sm).add(Vec3i(a, b, c));
            m.mutableIndices(sm).add(Vec3i(a, c, d));
        }
    m.mutableIndices(lower).add(Vec3i(0, 0, 1));  // a degenerate triangle goes in any case
    return m;
}

U32 meshHash(const MeshBase& m)
{
    U32 h = hashBytes(m.getVertexPtr(), m.numVertices() * m.vertexStride());
    for (S32 s = 0; s < m.numSubmeshes(); s++)
        h = mix(h ^ hashBytes(m.indices(s).getPtr(), m.indices(s).getSize() * (S32)sizeof(Vec3i)) ^ (U32)s);
    return h;
}

} // namespace

TEST(MeshSimplify, OutputIsPinned)
{
    struct Case
    {
        const char* name;
        S32         quads;
        F32         amplitude;
        bool        colours;
        F32         maxError;
        S32         tris;
        S32         verts;
        U32         hash;
    };
    const Case cases[] = {
        { "wave, tight",        60, 0.1f,  false, 0.01f,  4433,  2353, 0xcf62824au },
        { "wave, loose",        60, 0.1f,  false, 0.05f,   856,   491, 0xcad321c2u },
        { "wave, fine",        150, 0.1f,  false, 0.01f, 16807,  8682, 0x46f7da78u },
        { "flat, bounded",      20, 0.0f,  false, 0.03f,   416,   248, 0xe630f4c2u },
        { "flat, loose",        20, 0.0f,  false, 0.1f,    139,    94, 0x88a7b586u },
        { "flat, all",          20, 0.0f,  false, 1e6f,      0,     0, 0x6bce6b28u },
        { "rough, coloured",    40, 0.05f, true,  0.02f,  1721,   943, 0xf0d4beb9u },
        { "rough, loose",       40, 0.05f, true,  0.05f,   657,   379, 0x4dc0b2f0u },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh<MeshVertex> coloured;
        Mesh<ObjVertex> plain;
        if (c.colours)
            coloured = makeField<MeshVertex>(c.quads, c.amplitude, 7u);
        else
            plain = makeField<ObjVertex>(c.quads, c.amplitude, 3u);
        MeshBase& m = c.colours ? (MeshBase&)coloured : (MeshBase&)plain;
        m.simplify(c.maxError);
        EXPECT_EQ(c.tris, m.numTriangles());
        EXPECT_EQ(c.verts, m.numVertices());
        EXPECT_EQ(c.hash, meshHash(m));
    }
}
