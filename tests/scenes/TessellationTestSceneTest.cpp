// scenes/TessellationTestSceneTest.cpp: the quarter split, the three blits read back, and a frame of the real program.
#include "scenes/TessellationTestScene.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "SphereMesh.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/passes/GBuffer.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/core/TexturePool.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace FW
{
namespace
{

// Two triangles over the whole clip square (the fixture program takes positions as clip coordinates).
MeshBase* makeClipQuad(void)
{
    // Returned as a raw pointer that the caller takes over; the blit test stores it in the scene's
    // m_mesh.
    Mesh<ObjVertex>* mesh = new Mesh<ObjVertex>;
    const Vec3f corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (const Vec3f& c : corners)
        mesh->addVertex({c, Vec3f(0, 0, 1), Vec2f(0.0f)});
    S32 s = mesh->addSubmesh();
    // Both triangles run counterclockwise and share the diagonal from corner 0 to corner 2, so
    // together they cover the square without a gap.
    mesh->mutableIndices(s).add(Vec3i(0, 1, 2));
    mesh->mutableIndices(s).add(Vec3i(0, 2, 3));
    return mesh;
}

// Fixture for the tests that render the scene: it makes sure the global texture pool exists before
// the body runs and supplies a camera on the z axis at 3, facing the origin.
class TessellationTestSceneTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        // Keeps a pool an earlier test made; overwriting the pointer would lose that pool and its
        // records.
        if (!g_texturePool)
            g_texturePool = new TexturePool;
    }

    CameraControls m_camera = testCamera(Vec3f(0.0f, 0.0f, 3.0f), Vec3f(0.0f, 0.0f, -1.0f), 20.0f);
};

} // namespace

// Plain arithmetic on the size, so this test uses no fixture and no GL context.
TEST(TessellationTestScene, QuartersSplitAtTheTruncatedHalf)
{
    struct Case { Vec2i size; S32 hw, hh; };
    // Rectangles are corner pairs (x0, y0, x1, y1), and odd sizes give the extra column and row to
    // the right and upper parts. For 7 x 5 the split is at 3 and 2: diffuse is 3 x 2, normal 4 x 2
    // and position 4 x 3. For 1 x 1 diffuse is empty and position holds the single pixel.
    const Case cases[] = {{{800, 600}, 400, 300}, {{801, 600}, 400, 300}, {{7, 5}, 3, 2}, {{1, 1}, 0, 0}};
    for (const Case& c : cases)
    {
        TessellationQuarters q = tessellationQuarters(c.size);
        EXPECT_EQ(Vec4i(0, 0, c.hw, c.hh), q.diffuse) << "width " << c.size.x;
        EXPECT_EQ(Vec4i(c.hw, 0, c.size.x, c.hh), q.normal) << "width " << c.size.x;
        EXPECT_EQ(Vec4i(c.hw, c.hh, c.size.x, c.size.y), q.position) << "width " << c.size.x;
    }
}

TEST_F(TessellationTestSceneTest, ThreeQuartersShowTheTargetsAndReadingReturnsToTheWindow)
{
    const S32 W = 64, H = 48;
    GLContext gl(Vec2i(W, H));
    TessellationTestScene scene("tess_test_fixture", &gl, W, H);
    // The scene looks its program up by key each frame: the fixture program writes known values.
    loadTessellationProgram(&gl, "tests/scenes/fixtures/tess_fixture_vertex.glsl", "tests/scenes/fixtures/tess_fixture_control.glsl",
                            "tests/scenes/fixtures/tess_fixture_eval.glsl", "tests/scenes/fixtures/tess_fixture_fragment.glsl",
                            scene.m_programKey);
    GLTestContext::bindFramebuffer(W, H);
    // A framebuffer object plays the window here, so the name to return to is whatever is bound
    // now, not 0.
    GLint window = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &window);
    glViewport(0, 0, W, H);

    struct Case { bool withMesh; U32 diffuse, normal, position; };
    // The bytes of 0.5, 0.3 and 0.4, the colour expected in a quarter where no mesh was drawn.
    const U32 cleared = abgr(128, 77, 102);
    const Case cases[] = {
        {false, cleared, cleared, cleared},
        {true, abgr(51, 102, 153), abgr(204, 153, 102), abgr(26, 230, 128)},
    };
    // The case without a mesh has to come first, because a mesh once set stays on the scene for
    // the following frames.
    for (const Case& c : cases)
    {
        if (c.withMesh && !scene.m_mesh)
            scene.m_mesh = makeClipQuad();
        scene.renderFrame(&gl, m_camera, Vec2i(W, H));
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        // -1 is no framebuffer name, so a query that writes nothing cannot pass the comparison.
        GLint read = -1, draw = -1;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        EXPECT_EQ(window, read) << "expected the window bound for reading, got framebuffer " << read;
        EXPECT_EQ(window, draw);
        CapturedFrame f = captureFrame(W, H);
        // Centres of the quarters (GL rows: bottom first).
        EXPECT_TRUE(closeColor(c.diffuse, f.at(W / 4, H / 4))) << std::hex << "diffuse: got " << f.at(W / 4, H / 4);
        EXPECT_TRUE(closeColor(c.normal, f.at(3 * W / 4, H / 4))) << std::hex << "normal: got " << f.at(3 * W / 4, H / 4);
        EXPECT_TRUE(closeColor(c.position, f.at(3 * W / 4, 3 * H / 4))) << std::hex << "position: got " << f.at(3 * W / 4, 3 * H / 4);
        // Three blits fill three quarters, so this one must show the white background: pixel (16,
        // 36) of 64 x 48, and below it the extreme corner (0, 47).
        EXPECT_EQ(abgr(255, 255, 255), f.at(W / 4, 3 * H / 4)) << "the upper-left quarter stays white";
        EXPECT_EQ(abgr(255, 255, 255), f.at(0, H - 1));
    }
    GLTestContext::releaseFramebuffer();
}

TEST_F(TessellationTestSceneTest, RealProgramDrawsADisplacedSphere)
{
    const S32 W = 160, H = 120;
    GLContext gl(Vec2i(W, H));
    TessellationTestScene scene("tess_test_real", &gl, W, H);
    // A unit sphere at the origin, with the camera outside it at distance 3. 12 rings of 24
    // segments give 13 * 25 = 325 vertices and 576 triangles.
    scene.m_mesh = makeSphereMesh(Vec3f(0.0f), 1.0f, 12, 24);
    scene.m_knobs[1] = Vec4f(0.15f);    // displacement height
    scene.m_knobs[0] = Vec4f(3.0f);     // noise scale
    GLTestContext::bindFramebuffer(W, H);
    glViewport(0, 0, W, H);
    scene.renderFrame(&gl, m_camera, Vec2i(W, H));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    CapturedFrame f = captureFrame(W, H);
    // The cleared colour and white alone would make 2 colours, so more than 100 needs shading that
    // varies over the surface.
    EXPECT_GT(f.distinct(), 100u) << "expected a shaded sphere in three quarters, got " << f.distinct() << " colours";
    EXPECT_NE("", writeFramePng(f, "tessellation_test_scene"));
    GLTestContext::releaseFramebuffer();
}

// The patches are projected into the viewport's shape: in a 2:1 window the undisplaced sphere's disc in the diffuse
// quarter is as wide as high.
TEST_F(TessellationTestSceneTest, SphereStaysRoundInAWideWindow)
{
    const S32 W = 200, H = 100;
    GLContext gl(Vec2i(W, H));
    TessellationTestScene scene("tess_test_round", &gl, W, H);
    // Twice the rings and segments of the test above, so that the outline is close enough to a
    // circle to be measured.
    scene.m_mesh = makeSphereMesh(Vec3f(0.0f), 1.0f, 24, 48);
    GLTestContext::bindFramebuffer(W, H);
    glViewport(0, 0, W, H);
    scene.renderFrame(&gl, m_camera, Vec2i(W, H));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    CapturedFrame f = captureFrame(W, H);
    TessellationQuarters q = tessellationQuarters(Vec2i(W, H));
    // An inverted box that the first sphere pixel makes valid. If none is found, high is -1 - 100
    // + 1 = -100 and the size check below fails.
    S32 x0 = W, x1 = -1, y0 = H, y1 = -1;
    // Stays within the diffuse quarter, 100 x 50 pixels with exclusive ends, and counts each pixel
    // unlike the cleared colour as sphere.
    for (S32 y = q.diffuse.y; y < q.diffuse.w; y++)
        for (S32 x = q.diffuse.x; x < q.diffuse.z; x++)
            if (!closeColor(abgr(128, 77, 102), f.at(x, y)))
            {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    // Both bounds are pixels that were hit, hence the + 1: columns 30 to 69 make 40.
    S32 wide = x1 - x0 + 1, high = y1 - y0 + 1;
    EXPECT_GT(high, 20) << "expected the sphere in the diffuse quarter";
    // Each quarter has the window's 2:1 shape, so a projection that ignored it would draw the disc
    // about twice as wide as high, far beyond these 2 pixels.
    EXPECT_LE(std::abs(wide - high), 2) << "expected a round disc, got " << wide << " x " << high << " pixels";
    GLTestContext::releaseFramebuffer();
}

} // namespace FW
