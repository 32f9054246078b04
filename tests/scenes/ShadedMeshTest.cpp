// scenes/ShadedMeshTest.cpp: the tessellated mesh's program, built from its files and the shared shader files, and its
// draw into a G-buffer with the camera, the world matrix and its uniforms.
#include "scenes/passes/ShadedMesh.hpp"
#include "PassTestSupport.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "gui/Window.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/core/Scene.hpp"
#include "scenes/core/TexturePool.hpp"
#include "scenes/passes/GBuffer.hpp"
#include "support/GLTestContext.hpp"
#include "support/TempDir.hpp"
#include "support/Display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace FW;

class ShadedMeshTest : public GLTest {};

TEST_F(ShadedMeshTest, BuildsFourStagesWithDeclNoiseAndKnobs)
{
    TempDir dir("shadedmesh");
    auto write = [&](const char* name, const char* text) { return dir.write(name, text); };
    std::string vs = write("v.glsl", "#version 430\nlayout(location = 0) in vec3 positionAttrib;\nvoid main() { gl_Position = vec4(positionAttrib, 1.0); }\n");
    std::string tcs = write("tc.glsl", "#version 430\nlayout(vertices = 3) out;\nvoid main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 2.0; gl_TessLevelInner[0] = 2.0; }\n");
    // The evaluation file follows decl, noise and knobs, so it may use knob1 without declaring it.
    std::string tes = write("te.glsl", "layout(triangles) in;\nuniform vec3 dispUniform;\nvoid main() {\n"
        "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position\n"
        "              + gl_TessCoord.z * gl_in[2].gl_Position + knob1 + vec4(dispUniform, 0.0); }\n");
    std::string fs = write("f.glsl", "#version 430\nlayout(location = 0) out vec4 diffuse;\nvoid main() { diffuse = vec4(1.0); }\n");

    ShadedMesh mesh(nullptr, nullptr, vs, tcs, tes, fs, "shaded_mesh_test");
    GLContext::Program* prog = GLContext::getProgram("shaded_mesh_test");
    ASSERT_NE(prog, nullptr);
    EXPECT_GE(prog->getUniformLoc("knob1"), 0);
    EXPECT_GE(prog->getUniformLoc("dispUniform"), 0);
}

TEST(ShadedMesh, DrawPlacesTheMeshByCameraAndWorldMatrixAndSendsItsUniforms)
{
    FW_REQUIRE_DISPLAY();
    const Vec2i size(32, 32);
    Window window;
    window.setSize(size);
    GLContext* gl = window.getGL();
    TexturePool* previousPool = g_texturePool;
    g_texturePool = new TexturePool;

    // Positions go through toWorld in the vertex stage and toScreen in the evaluation stage; the fragment stage writes
    // the uniforms it received into the four targets.
    TempDir dir("shadedmesh_draw");
    std::string vs = dir.write("v.glsl", "#version 430\nlayout(location = 0) in vec3 positionAttrib;\nuniform mat4 toWorld;\n"
        "void main() { gl_Position = toWorld * vec4(positionAttrib, 1.0); }\n");
    std::string tcs = dir.write("tc.glsl", "#version 430\nlayout(vertices = 3) out;\nvoid main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 1.0; gl_TessLevelInner[0] = 1.0; }\n");
    std::string tes = dir.write("te.glsl", "layout(triangles) in;\nuniform mat4 toScreen;\nvoid main() {\n"
        "  gl_Position = toScreen * (gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position\n"
        "                          + gl_TessCoord.z * gl_in[2].gl_Position); }\n");
    std::string fs = dir.write("f.glsl", "#version 430\nuniform vec3 dispUniform;\nuniform vec3 cameraPos;\nuniform float time;\n"
        "uniform mat4 toCamera;\nuniform mat4 normalToCamera;\n"
        "layout(location = 0) out vec4 diffuse;\nlayout(location = 1) out vec4 normal;\n"
        "layout(location = 2) out vec4 position;\nlayout(location = 3) out vec4 depth;\n"
        "void main() { diffuse = vec4(dispUniform, 1.0); normal = vec4(cameraPos, 1.0);\n"
        "  position = vec4(time, normalToCamera[0][3], normalToCamera[1][3], normalToCamera[2][3]); depth = vec4(toCamera[3].z); }\n");

    // A 2 x 2 square at the origin, seen from 5 units away along +z once toWorld moves it to z = 2.
    Mesh<ObjVertex> square;
    S32 s = square.addSubmesh();
    for (const Vec3f& p : {Vec3f(-1, -1, 0), Vec3f(1, -1, 0), Vec3f(1, 1, 0), Vec3f(-1, 1, 0)})
        square.addVertex({p, Vec3f(0, 0, 1), Vec2f(0.0f)});
    square.mutableIndices(s).add(Vec3i(0, 1, 2));
    square.mutableIndices(s).add(Vec3i(0, 2, 3));
    ShadedMesh mesh(gl, &square, vs, tcs, tes, fs, "shaded_mesh_draw");
    mesh.m_displacement = Vec3f(0.25f, 0.5f, 0.75f);
    CameraControls camera = testCamera(Vec3f(0.0f, 0.0f, 5.0f), Vec3f(0.0f, 0.0f, -1.0f), 20.0f);

    GBuffer gbuffer(size.x, size.y);
    auto drawAt = [&](const Vec3f& offset)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, gbuffer.m_framebuffer);
        glViewport(0, 0, size.x, size.y);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        mesh.draw(window, camera, makeTranslation(offset));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    };
    auto texel = [&](const PooledTexture* t, S32 x, S32 y) { return readFloatTexture(t->texture, size)[(size_t)y * size.x + x]; };

    F32 before = g_demoTimer.getElapsed();
    drawAt(Vec3f(0.0f, 0.0f, 2.0f));
    F32 after = g_demoTimer.getElapsed();
    EXPECT_EQ(Vec4f(0.25f, 0.5f, 0.75f, 1.0f), texel(gbuffer.m_diffuse, 16, 16)) << "expected dispUniform";
    EXPECT_EQ(Vec4f(0.0f, 0.0f, 5.0f, 1.0f), texel(gbuffer.m_normal, 16, 16)) << "expected cameraPos";
    Vec4f timeAndNormal = texel(gbuffer.m_position, 16, 16);
    EXPECT_GE(timeAndNormal.x, before) << "expected the demo clock's seconds as time";
    EXPECT_LE(timeAndNormal.x, after);
    // The camera sits at z = 5 looking down -z: the world-to-camera translation is -5 along z, and the last row of
    // the normal matrix (the inverse's transpose) is the camera's position.
    EXPECT_EQ(-5.0f, texel(gbuffer.m_depthColor, 16, 16).x) << "expected toCamera";
    EXPECT_EQ(Vec3f(0.0f, 0.0f, 5.0f), Vec3f(timeAndNormal.y, timeAndNormal.z, timeAndNormal.w)) << "expected normalToCamera";
    // The square spans 2 of the 2 tan(30 deg) x 3 units the view covers at its distance: the centre, not the corners.
    EXPECT_EQ(0.0f, texel(gbuffer.m_diffuse, 1, 1).w);
    EXPECT_EQ(0.0f, texel(gbuffer.m_diffuse, 30, 30).w);
    S32 covered = 0;
    std::vector<Vec4f> diffuse = readFloatTexture(gbuffer.m_diffuse->texture, size);
    for (const Vec4f& d : diffuse)
        covered += (d.w == 1.0f);
    EXPECT_NEAR(0.33 * size.x * size.y, covered, 0.06 * size.x * size.y) << "expected (2 / (2 tan 30 x 3))^2 of the view";

    // Moved aside by the world matrix, it leaves the view.
    drawAt(Vec3f(100.0f, 0.0f, 2.0f));
    EXPECT_EQ(0.0f, texel(gbuffer.m_diffuse, 16, 16).w) << "expected toWorld to move the mesh out of view";

    GLContext::setProgram("shaded_mesh_draw", nullptr);
    delete g_texturePool;
    g_texturePool = previousPool;
}
