// mesh/MeshDrawTest.cpp: drawing with the demo's material uniforms, samplers, constant attributes and patches.
#include "mesh/MeshDraw.hpp"

#include "base/Imports.hpp"
#include "mesh/MeshTestUtil.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

using namespace FW;

namespace
{

// These tests share one path: build a mesh of two coloured halves, clear an 8 x 8 framebuffer to
// transparent black, draw through one of the mesh entry points, then read one pixel from each
// half. The uniforms and GL state left behind by the draw are checked as well, since later draws
// inherit them.
class MeshDraw : public GLTest {};

// Positions go straight to clip space, so mesh coordinates from -1 to 1 fill the viewport. The
// normal is scaled by 1e-6 to keep its attribute in use, as a compiler may drop an unused one,
// while staying far below one 8-bit colour step.
const char* const s_vertex = R"(#version 120
attribute vec3 positionAttrib;
attribute vec3 normalAttrib;
attribute vec4 vcolorAttrib;
attribute vec2 texCoordAttrib;
varying vec4 color;
varying vec2 texCoord;
void main()
{
    gl_Position = vec4(positionAttrib, 1.0);
    color = vcolorAttrib + vec4(normalAttrib, 0.0) * 1e-6;
    texCoord = texCoordAttrib;
}
)";

// A diffuse texture replaces the diffuse uniform. The other maps, the specular colour and the
// glossiness enter only at 1e-6, enough to keep their uniforms active without changing the pixel
// values the tests compare.
const char* const s_fragment = R"(#version 120
uniform vec4 diffuseUniform;
uniform vec3 specularUniform;
uniform float glossiness;
uniform bool useDiffuseTexture;
uniform bool useNormalMap;
uniform bool useSpecularMap;
uniform sampler2D diffuseSampler;
uniform sampler2D normalSampler;
uniform sampler2D specularSampler;
varying vec4 color;
varying vec2 texCoord;
void main()
{
    vec4 d = diffuseUniform;
    if (useDiffuseTexture)
        d = texture2D(diffuseSampler, texCoord);
    if (useNormalMap)
        d += texture2D(normalSampler, texCoord) * 1e-6;
    if (useSpecularMap)
        d += texture2D(specularSampler, texCoord) * 1e-6;
    gl_FragColor = d * color + vec4(specularUniform, glossiness) * 1e-6;
}
)";

// Two submeshes, left half red and right half green.
Mesh<ObjVertex> makeHalves(void)
{
    Mesh<ObjVertex> m;
    addRect(m, -1, -1, 0, 1, 0);
    addRect(m, 0, -1, 1, 1, 0);
    // Submeshes follow the order of the addRect calls, so material 0 is the left half. Pure red
    // and green come back from an 8-bit target as exactly 255 and 0.
    m.material(0).diffuse = Vec4f(1, 0, 0, 1);
    m.material(1).diffuse = Vec4f(0, 1, 0, 1);
    return m;
}

// GL writes only as many components as the uniform has: a vec3 leaves w at -1, and a float such as
// glossiness fills x alone. A failed lookup leaves the whole vector at -1.
Vec4f uniform4(GLContext::Program& p, const char* name)
{
    Vec4f v(-1.0f);
    ::glGetUniformfv(p.getHandle(), p.getUniformLoc(name), &v.x);
    return v;
}

// Serves bool and sampler uniforms alike, which GL returns as integers. The start value of -1 is
// neither a flag nor a texture unit, so a failed query cannot pass for a result.
S32 uniformInt(GLContext::Program& p, const char* name)
{
    GLint v = -1;
    ::glGetUniformiv(p.getHandle(), p.getUniformLoc(name), &v);
    return v;
}

} // namespace

TEST_F(MeshDraw, SubmeshesDrawWithTheirMaterials)
{
    GLContext::Program prog(s_vertex, s_fragment);
    Mesh<ObjVertex> m = makeHalves();
    // The special values go on the last submesh because the checks below read state that survives
    // the draw, and the last submesh is the one that wrote it.
    m.material(1).specular = Vec3f(0.8f);
    m.material(1).glossiness = 7.0f;
    Image* white = new Image(Vec2i(1, 1), ImageFormat(ImageFormat::ABGR_8888));
    white->clear(0xFFFFFFFF);
    m.material(1).textures[TextureType_Normal] = Texture(white, "");
    m.material(1).textures[TextureType_Specular] = Texture(nullptr, "mesh_draw_missing");

    GLTestContext::bindFramebuffer(8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    prog.use();
    drawMesh(headlessGLContext(), &m, &prog);
    EXPECT_EQ(GL_NO_ERROR, (S32)glGetError());

    // Pixel 1 has its centre at 1.5 / 8 * 2 - 1 = -0.625 and pixel 6 at 0.625, well inside their
    // halves. An undrawn pixel would read as four zeros.
    EXPECT_EQ(Vec4i(255, 0, 0, 255), readPixel(1, 4));
    EXPECT_EQ(Vec4i(0, 255, 0, 255), readPixel(6, 4));

    // The last submesh's values stay in the program.
    Vec4f halved = uniform4(prog, "specularUniform");
    // The draw uploads half of the material's specular colour: 0.8 becomes 0.4.
    EXPECT_FLOAT_EQ(0.4f, halved.x);
    EXPECT_EQ(Vec4f(0, 1, 0, 1), uniform4(prog, "diffuseUniform"));
    EXPECT_EQ(7.0f, uniform4(prog, "glossiness").x);
    EXPECT_EQ(0, uniformInt(prog, "useDiffuseTexture"));
    EXPECT_EQ(1, uniformInt(prog, "useNormalMap"));
    EXPECT_EQ(0, uniformInt(prog, "useSpecularMap")) << "a handle without image is no texture";
    // The samplers keep fixed units 0, 1 and 2, even for maps whose use flag is off.
    EXPECT_EQ(0, uniformInt(prog, "diffuseSampler"));
    EXPECT_EQ(1, uniformInt(prog, "normalSampler"));
    EXPECT_EQ(2, uniformInt(prog, "specularSampler"));

    GLint active = 0, bound = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(GL_TEXTURE2, active) << "unit 2 stays active";
    // The binding query reports the active unit, here unit 2, where the specular handle without an
    // image leaves texture 0 bound.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(0, bound);
    FW::glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLint)m.material(1).textures[TextureType_Normal].getGLTexture(), bound);
    FW::glActiveTexture(GL_TEXTURE0);

    EXPECT_FALSE(anyAttribArrayEnabled()) << "the draw disables the arrays it enabled";
    // ObjVertex has no colour, so the shader takes the attribute's current value. GL's initial
    // value is (0, 0, 0, 1), which would turn both halves black.
    GLfloat c[4] = {};
    ::glGetVertexAttribfv(prog.getAttribLoc("vcolorAttrib"), GL_CURRENT_VERTEX_ATTRIB, c);
    EXPECT_EQ(Vec4f(1, 1, 1, 1), Vec4f(c[0], c[1], c[2], c[3])) << "no colour attribute: constant white";
}

TEST_F(MeshDraw, DepthPassTouchesNoUniform)
{
    GLContext::Program prog(s_vertex, s_fragment);
    Mesh<ObjVertex> m = makeHalves();
    prog.use();
    // glUniform4f writes to the program in use, so prog.use() has to come first. Blue belongs to
    // neither material, so blue in both halves shows that no diffuse colour was uploaded.
    glUniform4f(prog.getUniformLoc("diffuseUniform"), 0, 0, 1, 1);
    GLTestContext::bindFramebuffer(8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    drawMeshDepth(headlessGLContext(), &m, &prog);
    EXPECT_EQ(GL_NO_ERROR, (S32)glGetError());
    EXPECT_EQ(Vec4i(0, 0, 255, 255), readPixel(1, 4));
    EXPECT_EQ(Vec4i(0, 0, 255, 255), readPixel(6, 4));
    EXPECT_FALSE(anyAttribArrayEnabled());
}

TEST_F(MeshDraw, PatchesOfThreeVertices)
{
    // The sources are the vertex, control, evaluation and fragment stages. With all levels at 1 a
    // patch yields a single triangle, and the barycentric sum puts its corners back where they
    // were.
    GLContext::Program prog(
        "#version 400 compatibility\nin vec3 positionAttrib;\nvoid main() { gl_Position = vec4(positionAttrib, 1.0); }\n",
        "#version 400 compatibility\nlayout(vertices = 3) out;\nvoid main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0; gl_TessLevelInner[0] = 1.0; }\n",
        "#version 400 compatibility\nlayout(triangles) in;\nvoid main() {\n"
        "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position + gl_TessCoord.z * gl_in[2].gl_Position; }\n",
        "#version 400 compatibility\nuniform vec4 diffuseUniform;\nout vec4 fragColor;\nvoid main() { fragColor = diffuseUniform; }\n");
    Mesh<ObjVertex> m = makeHalves();
    prog.use();
    GLTestContext::bindFramebuffer(8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Three vertices per patch turn each index triple into one patch, and the control stage reads
    // gl_in 0 to 2.
    drawMeshPatches(headlessGLContext(), &m, &prog, 3);
    EXPECT_EQ(GL_NO_ERROR, (S32)glGetError());
    GLint n = 0;
    glGetIntegerv(GL_PATCH_VERTICES, &n);
    EXPECT_EQ(3, n);
    EXPECT_EQ(Vec4i(255, 0, 0, 255), readPixel(1, 4));
    EXPECT_EQ(Vec4i(0, 255, 0, 255), readPixel(6, 4));
}
