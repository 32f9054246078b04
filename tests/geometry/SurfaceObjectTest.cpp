// geometry/SurfaceObjectTest.cpp: the uploaded vertices and tags, missing and bad indices, and the textured draw.
#include "geometry/SurfaceObject.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"
#include "geometry/ObjectTestSupport.hpp"
#include "geometry/SweptSurface.hpp"

#include <cstring>

using namespace FW;

namespace
{

// Tests that draw or read buffers use this fixture. The vertex and tag test is a plain TEST
// because buildVertices is static and works on memory alone.
class SurfaceObjectGL : public GLTest {};

// The normal and tag feed a term scaled by 1e-6 so that they and normalToWorldUniform count as
// used; a GLSL compiler may drop inputs that do not affect the output. With tags below 4.5 the
// shift is under 5e-6, far less than the 0.125 that one pixel covers in a 16-pixel target.
const char* const s_vertex = R"(#version 330
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 3) in vec2 texCoord;
layout(location = 4) in float tag;
uniform mat4 toWorldUniform;
uniform mat4 normalToWorldUniform;
out vec2 uv;
void main()
{
    gl_Position = toWorldUniform * vec4(position, 1.0) + (normalToWorldUniform * vec4(normal, 0.0)) * 1e-6 * tag;
    uv = texCoord;
}
)";

const char* const s_fragment = R"(#version 330
uniform sampler2D tex;
in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = texture(tex, uv); }
)";

// Two triangles covering the right half of clip space.
Surface rightHalf(void)
{
    return surfaceFromTriangles({ Vec3f(0, -1, 0), Vec3f(1, -1, 0), Vec3f(1, 1, 0), Vec3f(0, -1, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0) });
}

// Has a single green texel, so the texture coordinates do not affect the colour. The caller owns
// the returned name and must delete it.
GLuint makeGreenTexture(void)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const U8 green[4] = { 0, 255, 0, 255 };
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
    // The default minifying filter expects mipmaps. With only level 0 uploaded the texture would
    // be incomplete and would not sample as green.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Left unbound, so a draw shows green only if the object binds the texture itself.
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Matches a fragment of the message, not all of it. The error state is left set, so the caller has
// to clear it before the next check, or an old error could satisfy that one.
void expectError(const char* what, const char* message)
{
    EXPECT_TRUE(hasError()) << what;
    EXPECT_NE(nullptr, std::strstr(getError().getPtr(), message)) << what << ": expected \"" << message << "\", got \"" << getError().getPtr() << "\"";
}

} // namespace

TEST(SurfaceObject, VerticesAndTagsPerFace)
{
    Surface s = surfRev(Curve(3, CurvePoint{ Vec3f(1, 0, 0), Vec3f(), Vec3f(0, 1, 0), Vec3f(), Vec3f(), 0.0f }), 4);
    // The three profile samples are identical, so without this change a mix-up between samples of
    // one ring would go unseen.
    s.positions[2] = Vec3f(1, 2, 0);
    std::vector<SurfaceObjectVertex> v = SurfaceObject::buildVertices(s, 1234);
    ASSERT_EQ(s.faces.size() * 3, v.size());
    for (size_t f = 0; f < s.faces.size(); f++)
    {
        F32 tag = v[f * 3].tag;
        EXPECT_GE(tag, 1.0f);
        EXPECT_LT(tag, 4.5f);
        for (S32 c = 0; c < 3; c++)
        {
            // The buffer is unindexed: corner c of face f sits at f * 3 + c, and shared positions
            // are repeated. Three samples and 4 rings give 16 faces, hence 48 vertices.
            const SurfaceObjectVertex& x = v[f * 3 + (size_t)c];
            EXPECT_EQ(tag, x.tag) << "one tag per face";
            EXPECT_EQ(s.positions[(size_t)s.faces[f][c]], x.position);
            EXPECT_EQ(s.normals[(size_t)s.faces[f][c]], x.normal);
            EXPECT_EQ(Vec2f(0.0f), x.texCoord) << "surfRev has no texture coordinates";
        }
    }
    EXPECT_NE(v[0].tag, SurfaceObject::buildVertices(s, 99).at(0).tag) << "the seed decides the tags";

    // This surface has positions and faces but no normals, so a lookup by face index would run
    // past the empty array unless it is guarded.
    Surface bare;
    bare.positions = { Vec3f(0.0f), Vec3f(1.0f), Vec3f(2.0f) };
    bare.faces = { Vec3i(0, 1, 2) };
    std::vector<SurfaceObjectVertex> zeros = SurfaceObject::buildVertices(bare, 1);
    ASSERT_EQ(3u, zeros.size());
    EXPECT_EQ(Vec3f(0.0f), zeros[2].normal) << "missing normals are zeros";

    // Keeps an error that was pending before the test so that it can be put back at the end.
    String saved = clearError();
    // 3 is the first index out of range for three positions. One bad face empties the whole result
    // instead of being skipped.
    bare.faces = { Vec3i(0, 1, 3) };
    EXPECT_TRUE(SurfaceObject::buildVertices(bare, 1).empty());
    expectError("index past the positions", "expected face indices below 3, got 3 in face 0");
    clearError();
    bare.faces = { Vec3i(-1, 1, 2) };
    EXPECT_TRUE(SurfaceObject::buildVertices(bare, 1).empty());
    expectError("negative index", "got -1");
    restoreError(saved);
}

TEST_F(SurfaceObjectGL, UploadsAndDrawsTextured)
{
    GLContext::Program prog(s_vertex, s_fragment);
    GLuint tex = makeGreenTexture();
    Surface s = rightHalf();
    SurfaceObject obj(s, tex);
    ASSERT_EQ(6, obj.getVertexCount());
    std::vector<SurfaceObjectVertex> v = readVertexBuffer<SurfaceObjectVertex>(obj.getVertexArray(), 6);
    for (size_t i = 0; i < 6; i++)
    {
        EXPECT_EQ(s.positions[i], v[i].position);
        EXPECT_EQ(s.normals[i], v[i].normal);
        EXPECT_GE(v[i].tag, 1.0f);
        EXPECT_LT(v[i].tag, 4.5f);
    }
    EXPECT_EQ(v[0].tag, v[2].tag);
    EXPECT_EQ(v[3].tag, v[5].tag);

    clearTarget(16);
    obj.draw(headlessGLContext(), &prog, Mat4f());
    // On a 16-pixel target the centre of column 12 is at clip x = 12.5 / 8 - 1 = 0.5625, inside
    // the right half, and column 3 is at -0.5625, outside it.
    EXPECT_EQ(Vec4i(0, 255, 0, 255), readPixel(12, 8));
    EXPECT_EQ(Vec4i(0, 0, 0, 0), readPixel(3, 8));
    expectCleanState("SurfaceObject::draw");

    // The transform moves it onto the left half.
    SurfaceObject moved(s, tex, makeTranslation(Vec3f(-1.0f, 0.0f, 0.0f)));
    clearTarget(16);
    moved.draw(headlessGLContext(), &prog, Mat4f());
    EXPECT_EQ(Vec4i(0, 255, 0, 255), readPixel(3, 8));
    EXPECT_EQ(Vec4i(0, 0, 0, 0), readPixel(12, 8));
    // The move hands over what there is to draw; the source must stay drawable and leave no
    // pixels. All three objects were given the same texture, which the test itself deletes.
    SurfaceObject taken(std::move(moved));
    clearTarget(16);
    moved.draw(headlessGLContext(), &prog, Mat4f());
    EXPECT_EQ(0, countLitPixels(16)) << "a moved-from object draws nothing";
    expectCleanState("moved-from draw");
    glDeleteTextures(1, &tex);
}

TEST_F(SurfaceObjectGL, IndexListIsChecked)
{
    GLContext::Program prog(s_vertex, s_fragment);
    GLuint tex = makeGreenTexture();
    std::vector<ObjVertex> verts(4);
    verts[0].p = Vec3f(0, -1, 0);
    verts[1].p = Vec3f(1, -1, 0);
    verts[2].p = Vec3f(1, 1, 0);
    verts[3].p = Vec3f(0, 1, 0);
    // Two triangles share four vertices, and the constructor expands them to six, so v[5] is
    // verts[3]. This route sets the tag to 0, outside the range that surfaces get.
    std::vector<S32> idx = { 0, 1, 2, 0, 2, 3 };
    SurfaceObject obj(verts, idx, 6, tex);
    ASSERT_EQ(6, obj.getVertexCount());
    std::vector<SurfaceObjectVertex> v = readVertexBuffer<SurfaceObjectVertex>(obj.getVertexArray(), 6);
    EXPECT_EQ(verts[3].p, v[5].position);
    EXPECT_EQ(0.0f, v[5].tag);
    clearTarget(16);
    obj.draw(headlessGLContext(), &prog, Mat4f());
    EXPECT_EQ(Vec4i(0, 255, 0, 255), readPixel(12, 8));

    // The count is separate from the list and must lie between 0 and its length, or the
    // constructor would read past the end. For four vertices, 4 is the first bad index. The
    // messages give both the value and its place in the list.
    struct Case { const char* name; std::vector<S32> indices; S32 count; const char* message; };
    const Case cases[] = {
        { "count past the indices", { 0, 1, 2 }, 6, "expected 0 to 3 indices, got 6" },
        { "negative count", { 0, 1, 2 }, -3, "expected 0 to 3 indices, got -3" },
        { "index past the vertices", { 0, 1, 4 }, 3, "expected vertex indices below 4, got 4 at index 2" },
        { "negative index", { 0, -2, 1 }, 3, "got -2 at index 1" },
    };
    for (const Case& c : cases)
    {
        String saved = clearError();
        // A refused list does not throw: the object is made with no vertices and the error is set,
        // so it must still be possible to draw and destroy it.
        SurfaceObject bad(verts, c.indices, c.count, tex);
        expectError(c.name, c.message);
        restoreError(saved);
        EXPECT_EQ(0, bad.getVertexCount()) << c.name;
        clearTarget(16);
        bad.draw(headlessGLContext(), &prog, Mat4f());
        EXPECT_EQ(0, countLitPixels(16)) << c.name;
    }
    expectCleanState("after the bad objects");
    glDeleteTextures(1, &tex);
}
