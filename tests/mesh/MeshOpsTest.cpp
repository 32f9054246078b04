// mesh/MeshOpsTest.cpp: transforms, bounding box, normals, flipping, clean-up, merging, splitting, colours and boxes.
#include "mesh/Mesh.hpp"

#include "mesh/MeshTestUtil.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace FW;

namespace
{

// The box has 24 vertices, four per face, so each corner position occurs three times with three
// different normals. The tests on shared normals and on merging depend on these repeats.
Mesh<ColoredVertex> makeCube(void)
{
    Mesh<ColoredVertex> m;
    m.addSubmesh();
    m.addBox(0, Vec3f(-1.0f), Vec3f(1.0f), Vec4f(0.2f, 0.4f, 0.6f, 0.8f));
    return m;
}

void expectNear(const Vec3f& a, const Vec3f& b, F32 eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

} // namespace

TEST(MeshOps, AddBoxWindsEveryTriangleOutward)
{
    Mesh<ColoredVertex> m = makeCube();
    ASSERT_EQ(24, m.numVertices());
    ASSERT_EQ(12, m.indices(0).getSize());
    for (S32 i = 0; i < 12; i++)
    {
        Vec3i t = m.indices(0)[i];
        Vec3f n = m.vertex(t.x).n;
        EXPECT_EQ(n, m.vertex(t.y).n);
        EXPECT_EQ(n, m.vertex(t.z).n);
        // The cross product of two edges points to the side from which the corners run
        // counter-clockwise, so a positive dot product with the face normal means outward winding.
        Vec3f c = cross(m.vertex(t.y).p - m.vertex(t.x).p, m.vertex(t.z).p - m.vertex(t.x).p);
        EXPECT_GT(dot(c, n), 0.0f) << "triangle " << i;
        // Exact zero is a fair demand here: the edges have components 0 or 2 in size, so the
        // products carry no rounding, and the cross product is 4 times the unit normal.
        EXPECT_EQ(0.0f, length(cross(c, n))) << "triangle " << i << " is not along its face normal";
        // Each face lies one unit from the origin, so a corner such as (-1, y, z) on the face with
        // normal (-1, 0, 0) gives exactly 1.
        EXPECT_EQ(1.0f, dot(m.vertex(t.x).p, n)) << "vertex off its face";
    }
    EXPECT_EQ(Vec4f(0.2f, 0.4f, 0.6f, 0.8f), m.vertex(5).c);

    // A second box goes after the first, and an override replaces every normal.
    m.addBox(0, Vec3f(0.0f), Vec3f(1.0f), Vec4f(1.0f), true, Vec3f(0, 1, 0));
    EXPECT_EQ(48, m.numVertices());
    // The new box's corners 0, 1 and 3 are shifted by the 24 vertices already present, and its
    // first triangle follows the 12 old ones.
    EXPECT_EQ(Vec3i(24, 25, 27), m.indices(0)[12]);
    EXPECT_EQ(Vec3f(0, 1, 0), m.vertex(30).n);
}

TEST(MeshOps, XformScalesPositionsAndKeepsNormalsPerpendicular)
{
    Mesh<ColoredVertex> m = makeCube();
    m.xform(makeScale(Vec3f(2.0f)));
    Vec3f lo, hi;
    m.getBBox(lo, hi);
    EXPECT_EQ(Vec3f(-2.0f), lo);
    EXPECT_EQ(Vec3f(2.0f), hi);
    expectNear(Vec3f(-1, 0, 0), m.vertex(0).n);

    // A slanted triangle under a non-uniform scale: the normal stays unit length and perpendicular.
    Mesh<ObjVertex> tri;
    ObjVertex v = {};
    Vec3f p[3] = { Vec3f(0, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 0, 1) };
    Vec3f n = normalize(Vec3f(1, -1, 0));
    for (S32 i = 0; i < 3; i++) { v.p = p[i]; v.n = n; tri.addVertex(v); }
    // The edge (1, 1, 0) becomes (3, 1, 0). Scaling the normal like a position would give (3, -1,
    // 0), whose dot product with that edge is 8. The inverse transpose gives (1/3, -1, 0), whose
    // dot product is 0, and it then needs normalising.
    tri.xform(makeScale(Vec3f(3, 1, 1)));
    Vec3f e1 = tri.vertex(1).p - tri.vertex(0).p, e2 = tri.vertex(2).p - tri.vertex(0).p;
    EXPECT_NEAR(1.0f, length(tri.vertex(0).n), 1e-6f);
    EXPECT_NEAR(0.0f, dot(tri.vertex(0).n, e1), 1e-6f);
    EXPECT_NEAR(0.0f, dot(tri.vertex(0).n, e2), 1e-6f);

    // A singular matrix zeroes the normals.
    tri.xform(makeScale(Vec3f(0, 1, 1)));
    // A zero determinant leaves no inverse to carry the normal over. The result is a plain zero
    // vector, not NaN from a failed division.
    EXPECT_EQ(Vec3f(0.0f), tri.vertex(0).n);
}

TEST(MeshOps, XformPositionsDividesByWUnlessZero)
{
    Mesh<ObjVertex> m;
    ObjVertex v = {};
    v.p = Vec3f(1, 2, 3);
    m.addVertex(v);
    Mat4f proj;
    // The other rows are the identity, so (1, 2, 3) becomes (1, 2, 3) with w = 3, and the division
    // gives (1/3, 2/3, 1).
    proj.setRow(3, Vec4f(0, 0, 1, 0)); // w = z
    m.xformPositions(proj);
    expectNear(Vec3f(1.0f / 3, 2.0f / 3, 1.0f), m.vertex(0).p);

    Mat4f flat;
    flat.setRow(3, Vec4f(0, 0, 0, 0)); // w = 0: written undivided
    // The first transform overwrote the position, so it is set again. Dividing by this w would
    // give infinities.
    m.mutableVertex(0).p = Vec3f(1, 2, 3);
    m.xformPositions(flat);
    EXPECT_EQ(Vec3f(1, 2, 3), m.vertex(0).p);
}

TEST(MeshOps, BBoxOfNothingIsInverted)
{
    Mesh<ObjVertex> empty;
    // This mesh has vertices but no position attribute, the second way to have nothing to bound.
    MeshBase noPos;
    noPos.addAttrib(AttribType_Normal, AttribFormat_F32, 3);
    noPos.resizeVertices(3);
    for (const MeshBase* m : { (const MeshBase*)&empty, (const MeshBase*)&noPos })
    {
        Vec3f lo, hi;
        m->getBBox(lo, hi);
        // The bounds stay at the largest float and its negative, so lo is above hi. Taking the
        // minimum and maximum with a real box then yields that box unchanged.
        EXPECT_EQ(Vec3f(3.4028235e38f), lo);
        EXPECT_EQ(Vec3f(-3.4028235e38f), hi);
    }
}

TEST(MeshOps, RecomputeNormalsSharesNormalsAcrossSeams)
{
    Mesh<ColoredVertex> m = makeCube();
    // Normals are gathered by position, not by index, so the three copies of a corner receive
    // contributions from all three faces.
    m.recomputeNormals();
    for (S32 i = 0; i < m.numVertices(); i++)
    {
        const ColoredVertex& v = m.vertex(i);
        EXPECT_NEAR(1.0f, length(v.n), 1e-6f);
        // Only the signs are checked: the normal at (1, -1, 1) must have signs +, -, +. This
        // leaves open how strongly each face counts.
        for (S32 k = 0; k < 3; k++)
            EXPECT_GT(v.n[k] * v.p[k], 0.0f) << "vertex " << i << " normal leaves its corner's octant";
        for (S32 j = 0; j < m.numVertices(); j++)
        {
            if (m.vertex(j).p == v.p)
            {
                EXPECT_EQ(v.n, m.vertex(j).n);
            }
        }
    }
}

TEST(MeshOps, FlipTrianglesSwapsTheFirstTwoIndices)
{
    Mesh<ColoredVertex> m = makeCube();
    // The flip works in place, so the old indices must be copied first.
    Array<Vec3i> before = m.indices(0);
    m.flipTriangles();
    EXPECT_EQ(Vec3i(before[0].y, before[0].x, before[0].z), m.indices(0)[0]);
    m.flipTriangles();
    for (S32 i = 0; i < before.getSize(); i++)
        EXPECT_EQ(before[i], m.indices(0)[i]);
}

TEST(MeshOps, CleanDropsDegenerateTrianglesEmptySubmeshesAndUnusedVertices)
{
    Mesh<ObjVertex> m;
    m.resizeVertices(7);
    // Each position equals its vertex index, so a vertex can still be recognised after
    // renumbering.
    for (S32 i = 0; i < 7; i++)
        m.mutableVertex(i).p = Vec3f((F32)i);
    m.resizeSubmeshes(3);
    m.mutableIndices(0).add(Vec3i(3, 3, 5));
    m.mutableIndices(0).add(Vec3i(0, 1, 2));
    m.mutableIndices(1).add(Vec3i(4, 4, 4));
    m.mutableIndices(2).add(Vec3i(6, 2, 0));
    m.material(2).glossiness = 9.0f;
    m.clean();

    // Triangles (3, 3, 5) and (4, 4, 4) repeat an index and go, which empties submesh 1. Vertices
    // 3, 4 and 5 are then unused, so 0, 1, 2 and 6 remain and 6 becomes 3.
    ASSERT_EQ(2, m.numSubmeshes());
    ASSERT_EQ(4, m.numVertices());
    EXPECT_EQ(Vec3i(0, 1, 2), m.indices(0)[0]);
    EXPECT_EQ(1, m.indices(0).getSize());
    EXPECT_EQ(Vec3i(3, 2, 0), m.indices(1)[0]);
    // The material moves with its submesh from slot 2 to slot 1.
    EXPECT_EQ(9.0f, m.material(1).glossiness);
    EXPECT_EQ(Vec3f(6.0f), m.vertex(3).p);
}

TEST(MeshOps, CollapseVerticesMergesByteIdenticalVertices)
{
    Mesh<ColoredVertex> cube = makeCube();
    cube.collapseVertices();
    EXPECT_EQ(24, cube.numVertices()) << "per-face normals keep every vertex";

    MeshBase positions;
    positions.addAttrib(AttribType_Position, AttribFormat_F32, 3);
    // The destination keeps its position-only layout, so normals and colours are lost on the way
    // in. The three copies of a corner become equal in every byte, and 24 vertices merge to 8.
    positions.assign(cube);
    positions.collapseVertices();
    ASSERT_EQ(8, positions.numVertices());
    for (S32 i = 0; i < positions.indices(0).getSize(); i++)
    {
        Vec3i t = positions.indices(0)[i];
        // Merging renumbers the indices but keeps the triangles' order, so both meshes can be
        // compared corner by corner.
        Vec3i orig = cube.indices(0)[i];
        for (S32 k = 0; k < 3; k++)
            EXPECT_EQ(cube.vertex(orig[k]).p, positions.getVertexAttrib(t[k], 0).getXYZ());
    }
}

TEST(MeshOps, SplitSharedVerticesCopiesForLaterSubmeshes)
{
    Mesh<ObjVertex>* m = makeQuad();
    S32 sm = m->addSubmesh();
    m->mutableIndices(sm).add(Vec3i(3, 1, 0));
    m->mutableIndices(sm).add(Vec3i(2, 3, 0));
    m->splitSharedVertices();
    // The first submesh already uses all four vertices and keeps them. The second gets copies in
    // order of first use: 3 becomes 4, 1 becomes 5, 0 becomes 6 and 2 becomes 7. Its second
    // triangle reuses copies 4 and 6.
    ASSERT_EQ(8, m->numVertices());
    EXPECT_EQ(Vec3i(0, 1, 3), m->indices(0)[0]);
    EXPECT_EQ(Vec3i(4, 5, 6), m->indices(1)[0]);
    EXPECT_EQ(Vec3i(7, 4, 6), m->indices(1)[1]);
    EXPECT_EQ(m->vertex(3).p, m->vertex(4).p);
    EXPECT_EQ(m->vertex(2).p, m->vertex(7).p);
    delete m;
}

TEST(MeshOps, SetDiffuseFromTexturesTakesTheAverageColour)
{
    Image* image = new Image(Vec2i(2, 2), ImageFormat(ImageFormat::RGBA_Vec4f));
    image->setVec4f(Vec2i(0, 0), Vec4f(1, 0, 0, 1));
    image->setVec4f(Vec2i(1, 0), Vec4f(0, 1, 0, 1));
    image->setVec4f(Vec2i(0, 1), Vec4f(0, 0, 1, 1));
    image->setVec4f(Vec2i(1, 1), Vec4f(1, 1, 1, 1));
    Mesh<ObjVertex>* m = makeQuad();
    m->addSubmesh();
    // This alpha differs from the texture's 1, so overwriting it would show.
    m->material(0).diffuse.w = 0.3f;
    m->material(0).textures[TextureType_Diffuse] = Texture(image, "");
    m->setDiffuseFromTextures();
    // Each colour channel is 1 in two of the four texels, so its average is 0.5. The tolerance
    // allows one 8-bit step.
    expectNear(Vec3f(0.5f), m->material(0).diffuse.getXYZ(), 1.0f / 255);
    EXPECT_EQ(0.3f, m->material(0).diffuse.w);
    EXPECT_EQ(Vec3f(0.75f), m->material(1).diffuse.getXYZ()) << "no texture: unchanged";
    delete m;
}
