// mesh/MeshTest.cpp: the mesh data model: layouts, attribute conversion, submeshes, append, assign and file dispatch.
#include "mesh/Mesh.hpp"

#include "base/Error.hpp"
#include "mesh/MeshTestUtil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace FW;

TEST(Mesh, TypedLayoutsHaveFixedStridesAndOffsets)
{
    struct Case { MeshBase* mesh; S32 stride; std::vector<S32> types; std::vector<S32> offsets; };
    Mesh<MeshVertex> mv;
    Mesh<ObjVertex> ov;
    Mesh<ColoredVertex> cv;
    // The attributes are packed without gaps, with 4 bytes per float: 12 + 12 + 8 + 12 = 44 for
    // MeshVertex, whose colour has three components, and 12 + 12 + 16 = 40 for ColoredVertex,
    // whose colour has four.
    Case cases[] = {
        { &mv, 44, { AttribType_Position, AttribType_Normal, AttribType_TexCoord, AttribType_Color }, { 0, 12, 24, 32 } },
        { &ov, 32, { AttribType_Position, AttribType_Normal, AttribType_TexCoord }, { 0, 12, 24 } },
        { &cv, 40, { AttribType_Position, AttribType_Normal, AttribType_Color }, { 0, 12, 24 } },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.stride, c.mesh->vertexStride());
        ASSERT_EQ((S32)c.types.size(), c.mesh->numAttribs());
        for (S32 i = 0; i < c.mesh->numAttribs(); i++)
        {
            EXPECT_EQ(c.types[i], c.mesh->attrib(i).type);
            EXPECT_EQ(AttribFormat_F32, c.mesh->attrib(i).format);
            EXPECT_EQ(c.offsets[i], c.mesh->attrib(i).offset);
        }
    }
    EXPECT_EQ(-1, ov.findAttrib(AttribType_Color));
    EXPECT_EQ(3, mv.findAttrib(AttribType_Color));
    // The position sits at index 0, and passing 0 as the second argument excludes it, so a
    // repeated search can move past an earlier match.
    EXPECT_EQ(-1, mv.findAttrib(AttribType_Position, 0));
}

TEST(Mesh, VertexAttribConversionTruncatesAndWraps)
{
    MeshBase m;
    S32 u8 = m.addAttrib(AttribType_Color, AttribFormat_U8, 4);
    S32 s32 = m.addAttrib(AttribType_TexCoord, AttribFormat_S32, 2);
    // An attribute of unknown format still gets an index and can be passed to the accessors, but
    // it adds nothing to the stride.
    S32 bad = m.addAttrib(7, 9, 3); // unknown format: no bytes
    EXPECT_EQ(4 + 8, m.vertexStride());
    EXPECT_EQ(0, m.attrib(bad).numBytes);
    m.resizeVertices(1);

    struct Case { F32 in; U8 u8; S32 s32; };
    const F32 nan = std::nanf("");
    // The U8 results match truncation to a saturated 64-bit integer of which the low byte is kept:
    // 300 - 256 = 44, -2.9 becomes -2 and then 254, and 1e30 saturates to all ones below the sign,
    // giving 255. S32 clamps to its own range instead, and NaN gives 0 in both.
    Case cases[] = {
        { 300.0f, 44, 300 }, { -1.0f, 255, -1 }, { 2.9f, 2, 2 }, { -2.9f, 254, -2 },
        { nan, 0, 0 }, { 1e30f, 255, 0x7FFFFFFF }, { -1e30f, 0, (S32)0x80000000 }, { INFINITY, 255, 0x7FFFFFFF },
        { 0x1.fffffep62f, 0, 0x7FFFFFFF },  // the largest float below 2^63 fits: its low bits are zero
    };
    for (const Case& c : cases)
    {
        m.setVertexAttrib(0, u8, Vec4f(c.in));
        m.setVertexAttrib(0, s32, Vec4f(c.in));
        // The raw bytes are read here, so a matching error in the read conversion cannot hide a
        // wrong write.
        EXPECT_EQ(c.u8, m.getVertexPtr(0)[0]) << "U8 from " << c.in;
        S32 s;
        // The S32 attribute begins after the four U8 components. memcpy reads it without casting
        // the byte pointer to another type.
        memcpy(&s, m.getVertexPtr(0) + 4, 4);
        EXPECT_EQ(c.s32, s) << "S32 from " << c.in;
    }

    m.setVertexAttrib(0, u8, Vec4f(255.0f, 0.0f, 0.0f, 7.0f));
    // U8 values are plain numbers and are not scaled to 0..1, so 255 reads back as 255.
    EXPECT_EQ(Vec4f(255.0f, 0.0f, 0.0f, 7.0f), m.getVertexAttrib(0, u8));
    m.setVertexAttrib(0, bad, Vec4f(1.0f));
    // A write to an attribute without bytes has no effect, and a read returns the default for
    // absent components: 0, 0, 0 and w = 1.
    EXPECT_EQ(Vec4f(0.0f, 0.0f, 0.0f, 1.0f), m.getVertexAttrib(0, bad));
}

TEST(Mesh, AttributeLongerThanFourMovesOnlyFourComponents)
{
    MeshBase m;
    S32 a = m.addAttrib(AttribType_Position, AttribFormat_F32, 6);
    m.addAttrib(AttribType_Normal, AttribFormat_F32, 1);
    // Six floats take 24 bytes and the one-component normal 4 more.
    EXPECT_EQ(28, m.vertexStride());
    m.resizeVertices(1);
    m.setVertexAttrib(0, a, Vec4f(1, 2, 3, 4));
    const F32* f = (const F32*)m.getVertexPtr(0);
    EXPECT_EQ(4.0f, f[3]);
    // A Vec4f carries only four components, so the fifth keeps the zero it got when the vertex was
    // created.
    EXPECT_EQ(0.0f, f[4]);
    EXPECT_EQ(Vec4f(1, 2, 3, 4), m.getVertexAttrib(0, a));
}

TEST(Mesh, ResizeKeepsAndZeroesVertices)
{
    Mesh<ObjVertex> m;
    m.resizeVertices(2);
    m.mutableVertex(1).p = Vec3f(1, 2, 3);
    // Growing far past the old size makes it likely that the storage moves, so this covers both
    // keeping vertex 1 and zeroing vertices 2 to 99.
    m.resizeVertices(100);
    EXPECT_EQ(Vec3f(1, 2, 3), m.vertex(1).p);
    for (S32 i = 2; i < 100; i++)
        EXPECT_EQ(Vec3f(0.0f), m.vertex(i).p);
    m.resetVertices(3);
    EXPECT_EQ(3, m.numVertices());
    EXPECT_EQ(Vec3f(0.0f), m.vertex(2).n);
}

TEST(Mesh, NewSubmeshHasDefaultMaterialAndEmptyIndices)
{
    Mesh<ObjVertex> m;
    m.resizeSubmeshes(3);
    for (S32 i = 0; i < 3; i++)
    {
        const Material& mat = m.material(i);
        EXPECT_EQ(Vec4f(0.75f, 0.75f, 0.75f, 1.0f), mat.diffuse);
        EXPECT_EQ(Vec3f(0.5f), mat.specular);
        EXPECT_EQ(32.0f, mat.glossiness);
        EXPECT_EQ(1.0f, mat.displacementCoef);
        EXPECT_EQ(0.0f, mat.displacementBias);
        for (S32 t = 0; t < TextureType_Max; t++)
            EXPECT_FALSE(mat.textures[t].exists());
        EXPECT_EQ(0, m.indices(i).getSize());
    }
    // Submeshes 2 and 0 get one triangle each while 1 stays empty, so the total has to be summed
    // over all of them. Shrinking to one submesh then discards the triangle in submesh 2.
    m.mutableIndices(2).add(Vec3i(0, 1, 2));
    m.mutableIndices(0).add(Vec3i(0, 1, 2));
    EXPECT_EQ(2, m.numTriangles());
    m.resizeSubmeshes(1);
    EXPECT_EQ(1, m.numTriangles());
}

TEST(Mesh, AppendObjIntoMeshVertexCopiesAndOffsets)
{
    Mesh<MeshVertex> dst;
    MeshVertex first = {};
    // The colour is set on the existing vertex only. ObjVertex has none to copy, so the appended
    // vertices must come out with zero.
    first.c = Vec3f(1, 1, 1);
    dst.addVertex(first);
    // Starting with one vertex and one empty submesh makes both offsets nonzero, so an append that
    // ignored either would fail.
    dst.addSubmesh();

    Mesh<ObjVertex>* src = makeQuad();
    src->material(0).diffuse = Vec4f(0.1f, 0.2f, 0.3f, 0.4f);
    dst.append(*src);

    ASSERT_EQ(5, dst.numVertices());
    for (S32 i = 0; i < 4; i++)
    {
        EXPECT_EQ(src->vertex(i).p, dst.vertex(1 + i).p);
        EXPECT_EQ(src->vertex(i).n, dst.vertex(1 + i).n);
        EXPECT_EQ(src->vertex(i).t, dst.vertex(1 + i).t);
        EXPECT_EQ(Vec3f(0.0f), dst.vertex(1 + i).c);
    }
    ASSERT_EQ(2, dst.numSubmeshes());
    // The source triangle (0, 1, 3) is shifted by the one vertex already present. Appended
    // submeshes stay separate and follow the existing ones.
    EXPECT_EQ(Vec3i(1, 2, 4), dst.indices(1)[0]);
    EXPECT_EQ(Vec3i(1, 4, 3), dst.indices(1)[1]);
    EXPECT_EQ(Vec4f(0.1f, 0.2f, 0.3f, 0.4f), dst.material(1).diffuse);
    delete src;
}

TEST(Mesh, AppendConvertsFormatsAndMatchesAttributesInOrder)
{
    MeshBase src;
    src.addAttrib(AttribType_TexCoord, AttribFormat_S32, 2);
    src.addAttrib(AttribType_Color, AttribFormat_U8, 3);
    src.addAttrib(AttribType_Color, AttribFormat_U8, 3);
    src.addAttrib(AttribType_Color, AttribFormat_U8, 3); // no third colour in the destination: dropped
    src.resizeVertices(1);
    // Each source attribute gets its own values, so a swapped or repeated match shows up as the
    // wrong numbers.
    src.setVertexAttrib(0, 0, Vec4f(-3, 7, 0, 0));
    src.setVertexAttrib(0, 1, Vec4f(10, 20, 30, 0));
    src.setVertexAttrib(0, 2, Vec4f(40, 50, 60, 0));
    src.setVertexAttrib(0, 3, Vec4f(70, 80, 90, 0));

    MeshBase dst;
    S32 tc = dst.addAttrib(AttribType_TexCoord, AttribFormat_F32, 2);
    // Attributes pair up by type and then by occurrence: the first source colour goes to the first
    // destination colour, the second to the second, whatever their formats. The numbers are
    // converted without scaling, so a U8 value of 10 becomes 10.0.
    S32 c0 = dst.addAttrib(AttribType_Color, AttribFormat_F32, 4);
    S32 c1 = dst.addAttrib(AttribType_Color, AttribFormat_U8, 3);
    dst.append(src);

    ASSERT_EQ(1, dst.numVertices());
    // The destination stores only two components, and the read supplies z = 0 and w = 1.
    EXPECT_EQ(Vec4f(-3, 7, 0, 1), dst.getVertexAttrib(0, tc));
    EXPECT_EQ(Vec4f(10, 20, 30, 1), dst.getVertexAttrib(0, c0)); // a shorter source gives w = 1
    EXPECT_EQ(Vec4f(40, 50, 60, 1), dst.getVertexAttrib(0, c1));
}

TEST(Mesh, AppendToItselfDoublesTheMesh)
{
    Mesh<ObjVertex>* m = makeQuad();
    // Source and destination are the same object, so the offset and the amount to copy must be the
    // sizes from before the call. With 4 old vertices, (0, 1, 3) becomes (4, 5, 7).
    m->append(*m);
    ASSERT_EQ(8, m->numVertices());
    ASSERT_EQ(2, m->numSubmeshes());
    EXPECT_EQ(m->vertex(1).p, m->vertex(5).p);
    EXPECT_EQ(Vec3i(4, 5, 7), m->indices(1)[0]);
    delete m;
}

TEST(Mesh, AssignAcrossLayoutsKeepsOwnAttributes)
{
    Mesh<ObjVertex>* src = makeQuad();
    src->material(0).glossiness = 5.0f;

    Mesh<MeshVertex> dst;
    // The destination starts with more vertices and submeshes than the source, so leftovers would
    // show that assign added to the old content or kept part of it.
    dst.resizeVertices(10);
    dst.resizeSubmeshes(3);
    dst.assign(*src);
    // The destination's layout survives: 44 bytes per vertex, not the source's 32.
    EXPECT_EQ(44, dst.vertexStride());
    ASSERT_EQ(4, dst.numVertices());
    ASSERT_EQ(1, dst.numSubmeshes());
    EXPECT_EQ(src->vertex(3).p, dst.vertex(3).p);
    EXPECT_EQ(Vec3i(0, 1, 3), dst.indices(0)[0]);
    EXPECT_EQ(5.0f, dst.material(0).glossiness);

    // Same layout: a plain copy, and a copy-constructed mesh equals its source.
    Mesh<ObjVertex> same(*src);
    EXPECT_EQ(0, memcmp(same.getVertexPtr(), src->getVertexPtr(), 4 * 32));
    EXPECT_EQ(src->indices(0).getSize(), same.indices(0).getSize());
    // Assigning a mesh to itself must not clear the source before copying from it.
    same.assign(same);
    EXPECT_EQ(4, same.numVertices());
    delete src;
}

TEST(Mesh, FreeCpuDataKeepsLayoutAndClearRestores)
{
    Mesh<ObjVertex>* m = makeQuad();
    m->freeCpuData();
    EXPECT_FALSE(m->hasCpuData());
    // The counts outlive the data, so a nonzero vertex count does not mean that vertices can be
    // read. hasCpuData() tells the two states apart.
    EXPECT_EQ(4, m->numVertices());
    EXPECT_EQ(1, m->numSubmeshes());
    m->clear();
    // After clear() the mesh counts as having CPU data again, with zero vertices and the same
    // layout, so it can be refilled without adding its attributes again.
    EXPECT_TRUE(m->hasCpuData());
    EXPECT_EQ(0, m->numVertices());
    EXPECT_EQ(0, m->numSubmeshes());
    EXPECT_EQ(32, m->vertexStride());
    delete m;
}

TEST(Mesh, FileDispatchByExtension)
{
    TempDir dir;
    struct Case { std::string name; bool handled; };
    // The extension is matched without regard to case and needs its dot: "objfile" contains the
    // letters but is refused.
    Case cases[] = { { "a.OBJ", true }, { "b.Bin", true }, { "c.txt", false }, { "objfile", false } };
    for (const Case& c : cases)
    {
        // The error state outlives the call that set it, so it is cleared to keep one case's
        // message out of the next.
        clearError();
        String name = dir.fwPath(c.name);
        MeshBase* m = importMesh(name);
        if (c.handled)
        {
            // None of these files is ever created, so an open error proves that the name reached a
            // format's importer, without needing valid file content.
            EXPECT_TRUE(hasError()) << c.name << ": a missing file leaves the open error";
            EXPECT_NE(-1, getError().indexOf("Cannot open file")) << getError().getPtr();
        }
        else
        {
            EXPECT_EQ(nullptr, m);
            EXPECT_EQ(String().setFormat("importMesh(): Unsupported file extension '%s'!", name.getPtr()), getError());
        }
        // Refused names give null, and deleting null does nothing, so one delete serves both
        // branches.
        delete m;
    }

    clearError();
    Mesh<ObjVertex> mesh;
    exportMesh(dir.fwPath("x.ply"), &mesh);
    EXPECT_EQ(String().setFormat("exportMesh(): Unsupported file extension '%s'!", dir.fwPath("x.ply").getPtr()), getError());
    // Clearing here keeps the expected export error from reaching whatever runs next.
    clearError();

    // Each filter entry is an extension, a colon and a description, with commas between entries.
    // Import and export offer the same two formats in the same order.
    EXPECT_EQ(String("obj:Wavefront Mesh,bin:Binary Mesh"), getMeshImportFilter());
    EXPECT_EQ(String("obj:Wavefront Mesh,bin:Binary Mesh"), getMeshExportFilter());
}
