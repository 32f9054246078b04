// mesh/MeshVboTest.cpp: the vertex buffer layout and uploads, attribute binding, and the built-in programs' pixels.
#include "mesh/Mesh.hpp"

#include "base/Imports.hpp"
#include "mesh/MeshTestUtil.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace FW;

namespace
{

// Builds small meshes, asks for their vertex buffer or draws them, and compares what GL then holds
// with values worked out by hand. The first tests read the buffer back, watch when it is uploaded
// again and query the attribute state. The later ones share one path: a quad that fills the view
// goes through drawAndRead, and expectColor compares the one pixel read. Several tests end by
// checking that no attribute array is left enabled, since that state would carry over into later
// draws.
class MeshVbo : public GLTest {};

// A mesh without normals covering the view, at camera depth -0.5.
MeshBase makeScreenQuad(const Vec4f& diffuse, bool texCoords = false)
{
    // addRect works on ObjVertex meshes only, so the quad is made there and then assigned to a
    // mesh whose own attributes leave the normals out.
    Mesh<ObjVertex> obj;
    addRect(obj, -1, -1, 1, 1, -0.5f);
    MeshBase m;
    m.addAttrib(AttribType_Position, AttribFormat_F32, 3);
    if (texCoords)
        m.addAttrib(AttribType_TexCoord, AttribFormat_F32, 2);
    m.assign(obj);
    m.material(0).diffuse = diffuse;
    return m;
}

// The default matrices leave positions as they are, so a quad from -1 to 1 fills the 8 x 8 target.
// Pixel (4, 4) has its centre at 4.5, which is 4.5 / 8 * 2 - 1 = 0.125 in x and y: near the
// middle, away from the edges.
Vec4i drawAndRead(MeshBase& m, bool gouraud = false, GLContext::Program* prog = nullptr)
{
    GLTestContext::bindFramebuffer(8, 8);
    // Transparent black is the mark of a draw that wrote nothing; the tests of discarded fragments
    // and skipped draws expect exactly this value.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    m.draw(headlessGLContext(), Mat4f(), Mat4f(), prog, gouraud);
    EXPECT_EQ(GL_NO_ERROR, (S32)glGetError());
    return readPixel(4, 4);
}

// The tolerance of 2 absorbs rounding in the shader and the target: 0.5 * 255 = 127.5 may be
// stored as 127 or 128.
void expectColor(const Vec4i& expected, const Vec4i& actual)
{
    for (S32 i = 0; i < 4; i++)
        EXPECT_NEAR(expected[i], actual[i], 2) << "channel " << i << ": expected " << expected[i] << ", got " << actual[i];
}

} // namespace

TEST_F(MeshVbo, LayoutIsVerticesThenIndexTriples)
{
    Mesh<ObjVertex> m;
    m.resizeVertices(24);
    for (S32 i = 0; i < 24; i++)
        m.mutableVertex(i).p = Vec3f((F32)i);
    m.resizeSubmeshes(2);
    for (S32 i = 0; i < 2; i++)
        m.mutableIndices(0).add(Vec3i(i, i + 1, i + 2));
    for (S32 i = 0; i < 10; i++)
        m.mutableIndices(1).add(Vec3i(23 - i, i, 5));

    // An ObjVertex is eight floats, 32 bytes, so 24 vertices take 768 bytes. Two triangles of 12
    // bytes follow at 768 and ten more at 768 + 24 = 792, which ends the buffer at 792 + 120 =
    // 912.
    Buffer& vbo = m.getVBO();
    EXPECT_TRUE(m.isVBOValid());
    ASSERT_EQ(912, vbo.getSize());
    EXPECT_EQ(768, m.submesh(0).ofsInVbo);
    EXPECT_EQ(792, m.submesh(1).ofsInVbo);
    // Offsets are in bytes, but sizes count indices: 2 * 3 = 6 and 10 * 3 = 30.
    EXPECT_EQ(6, m.submesh(0).sizeInVbo);
    EXPECT_EQ(30, m.submesh(1).sizeInVbo);
    EXPECT_EQ((U32)Buffer::Module_GL, vbo.getExists()) << "the CPU staging copy is dropped";

    std::vector<U8> bytes(912);
    glBindBuffer(GL_ARRAY_BUFFER, vbo.getGLBuffer());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 912, bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(0, memcmp(bytes.data(), m.getVertexPtr(), 768));
    EXPECT_EQ(0, memcmp(bytes.data() + 768, m.indices(0).getPtr(), 24));
    EXPECT_EQ(0, memcmp(bytes.data() + 792, m.indices(1).getPtr(), 120));
}

TEST_F(MeshVbo, RebuiltOnlyAfterAChange)
{
    Mesh<ObjVertex> m;
    addRect(m, 0, 0, 1, 1, 0);
    m.getVBO();
    // The count is taken after the first getVBO, which has to upload; only the calls after it must
    // leave the number alone.
    S64 uploads = Buffer::getNumGLUploads();
    Buffer* first = &m.getVBO();
    EXPECT_EQ(uploads, Buffer::getNumGLUploads()) << "a second getVBO uploads nothing";
    EXPECT_EQ(first, &m.getVBO());

    struct Change { const char* what; void (*apply)(Mesh<ObjVertex>&); };
    Change changes[] = {
        { "setVertexAttrib", [](Mesh<ObjVertex>& x) { x.setVertexAttrib(0, 0, Vec4f(1.0f)); } },
        { "mutable vertices", [](Mesh<ObjVertex>& x) { x.getMutableVertexPtr(); } },
        { "mutable indices", [](Mesh<ObjVertex>& x) { x.mutableIndices(0); } },
        { "resizeVertices", [](Mesh<ObjVertex>& x) { x.resizeVertices(5); } },
        { "resizeSubmeshes", [](Mesh<ObjVertex>& x) { x.resizeSubmeshes(2); } },
        { "append", [](Mesh<ObjVertex>& x) { Mesh<ObjVertex> y; x.append(y); } },
        { "assign", [](Mesh<ObjVertex>& x) { Mesh<ObjVertex> y; addRect(y, 0, 0, 1, 1, 0); x.assign(y); } },
    };
    // The changes run in turn on one mesh, each starting from what the last one left. The getVBO
    // at the top makes the buffer valid again, so an invalid buffer afterwards is due to this
    // change alone. Asking for mutable access is enough, even if nothing is written.
    for (const Change& c : changes)
    {
        m.getVBO();
        ASSERT_TRUE(m.isVBOValid());
        c.apply(m);
        EXPECT_FALSE(m.isVBOValid()) << c.what;
        EXPECT_EQ(0, m.getVBO().getSize() == 0 ? 1 : 0) << c.what << ": rebuilt with content";
    }
}

TEST_F(MeshVbo, SetGLAttribBindsUnnormalisedComponents)
{
    MeshBase m;
    m.addAttrib(AttribType_Position, AttribFormat_F32, 3);
    S32 color = m.addAttrib(AttribType_Color, AttribFormat_U8, 4);
    // Format 5 adds no bytes to the vertex: the stride expected below is 12 for the position plus
    // 4 for the colour, and the colour starts at 12.
    S32 odd = m.addAttrib(AttribType_Color, 5, 2);
    m.resizeVertices(3);
    GLContext* gl = headlessGLContext();
    m.setGLAttrib(gl, color, 3);
    m.setGLAttrib(gl, odd, 4);
    GLint v = 0;
    ::glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_SIZE, &v);          EXPECT_EQ(4, v);
    ::glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_TYPE, &v);          EXPECT_EQ(GL_UNSIGNED_BYTE, v);
    ::glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &v);    EXPECT_EQ(0, v);
    ::glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);        EXPECT_EQ(16, v);
    void* ofs = nullptr;
    ::glGetVertexAttribPointerv(3, GL_VERTEX_ATTRIB_ARRAY_POINTER, &ofs);
    EXPECT_EQ((void*)12, ofs);
    ::glGetVertexAttribiv(4, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &v);       EXPECT_EQ(0, v) << "an unknown format is not bound";
    gl->resetAttribs();
    EXPECT_FALSE(anyAttribArrayEnabled());
}

TEST_F(MeshVbo, GenericProgramShadesWithoutNormalsAndColours)
{
    MeshBase m = makeScreenQuad(Vec4f(0.5f, 0.25f, 1.0f, 1.0f));
    // White specular would brighten the pixel at once if the shader used it without normals.
    m.material(0).specular = Vec3f(1.0f);
    expectColor(Vec4i(128, 64, 255, 255), drawAndRead(m)); // diffuse only, white colour, no specular
    expectColor(Vec4i(128, 64, 255, 255), drawAndRead(m, true));
    EXPECT_FALSE(anyAttribArrayEnabled());
    GLint elements = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
    EXPECT_EQ(0, elements);

    m.material(0).diffuse.w = 0.5f;
    expectColor(Vec4i(0, 0, 0, 0), drawAndRead(m)); // alpha 0.5 is discarded
    m.material(0).diffuse.w = 0.52f;
    expectColor(Vec4i(128, 64, 255, 133), drawAndRead(m));
}

TEST_F(MeshVbo, NormalsAddDiffuseFalloffAndHalvedSpecular)
{
    Mesh<ObjVertex> m;
    addRect(m, -1, -1, 1, 1, -0.5f);
    m.material(0).diffuse = Vec4f(0.4f, 0.2f, 0.0f, 1.0f);
    m.material(0).specular = Vec3f(0.4f);
    m.material(0).glossiness = 1.0f;
    // Pixel (4, 4) of 8 x 8 lies at camera position (0.125, 0.125, -0.5); the specular term is 0.5 x 0.4.
    Vec3d I = Vec3d(0.125, 0.125, -0.5) * (1.0 / length(Vec3d(0.125, 0.125, -0.5)));
    F64 diffuseCoef = -I.z * 0.75 + 0.25;
    F64 specularCoef = -(I.x * I.x + I.y * I.y - I.z * I.z);
    Vec3d c = Vec3d(0.4, 0.2, 0.0) * diffuseCoef + Vec3d(0.2) * specularCoef;
    expectColor(Vec4i((S32)(c.x * 255 + 0.5), (S32)(c.y * 255 + 0.5), (S32)(c.z * 255 + 0.5), 255), drawAndRead(m));
    // Per vertex every corner sees the normal at 1/3 and reflects away from the eye: 0.5 x diffuse, no specular.
    expectColor(Vec4i(51, 26, 0, 255), drawAndRead(m, true));
}

TEST_F(MeshVbo, TexturesReplaceDiffuseAndAlpha)
{
    MeshBase m = makeScreenQuad(Vec4f(1.0f), true);
    Image* blue = new Image(Vec2i(1, 1), ImageFormat(ImageFormat::ABGR_8888));
    // The bytes run alpha, blue, green, red from the top, so this is opaque blue.
    blue->clear(0xFFFF0000);
    m.material(0).textures[TextureType_Diffuse] = Texture(blue, "");
    expectColor(Vec4i(0, 0, 255, 255), drawAndRead(m));

    Image* noGreen = new Image(Vec2i(1, 1), ImageFormat(ImageFormat::ABGR_8888));
    noGreen->clear(0xFFFF00FF);
    m.material(0).textures[TextureType_Alpha] = Texture(noGreen, "");
    expectColor(Vec4i(0, 0, 0, 0), drawAndRead(m)); // alpha from the green channel: 0, discarded
    m.material(0).textures[TextureType_Alpha] = Texture(nullptr, "");
    expectColor(Vec4i(0, 0, 255, 255), drawAndRead(m)); // a texture without image is absent
}

TEST_F(MeshVbo, CallersProgramStaysOutOfTheCache)
{
    MeshBase m = makeScreenQuad(Vec4f(1.0f));
    // This first draw puts the built-in program into the cache, so the lookup below has something
    // to find. The caller's program lives on the stack; a cache entry for it would dangle after
    // the test.
    drawAndRead(m);
    GLContext::Program* builtIn = GLContext::getProgram("MeshBase::draw_generic");
    ASSERT_NE(nullptr, builtIn);

    GLContext::Program mine(
        "#version 120\nattribute vec3 positionAttrib;\nvoid main() { gl_Position = vec4(positionAttrib, 1.0); }\n",
        "#version 120\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    expectColor(Vec4i(0, 255, 0, 255), drawAndRead(m, false, &mine));
    EXPECT_EQ(builtIn, GLContext::getProgram("MeshBase::draw_generic"));

    // Nothing happens without a position attribute or without vertices.
    MeshBase noPos;
    // Normals alone give the draw no positions to work with, so the pixel must keep the clear
    // colour.
    noPos.addAttrib(AttribType_Normal, AttribFormat_F32, 3);
    noPos.resizeVertices(3);
    expectColor(Vec4i(0, 0, 0, 0), drawAndRead(noPos));
    Mesh<ObjVertex> empty;
    expectColor(Vec4i(0, 0, 0, 0), drawAndRead(empty));
    EXPECT_FALSE(anyAttribArrayEnabled());
}
