// scenes/HeightMapSceneTest.cpp: the triangulation's groups, read-back order and buffers, the OBJ text, and a frame.
#include "scenes/HeightMapScene.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "support/GLTestContext.hpp"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace FW;

namespace
{

// Tests the height map scene from its pure helpers up to a rendered frame. The plain tests check
// group counts, OBJ text and file errors without the GL fixture. The fixture tests triangulate on
// the GPU with a shader whose heights follow a known formula, so each vertex can be predicted, and
// then render the real terrain and save it as a PNG.
class HeightMapSceneTest : public GLTest {};

std::string outPath(const std::string& name) { return std::string(FW_TEST_OUTPUT_DIR) + "/" + name; }

// Whether name is a live buffer (glIsBuffer is not in the import table).
bool isBuffer(GLuint name)
{
    // A failed lookup also gives false, which would satisfy the checks for deleted buffers; the
    // check that the current buffer is live then fails and exposes it.
    auto fn = reinterpret_cast<GLboolean (*)(GLuint)>(eglGetProcAddress("glIsBuffer"));
    return fn && fn(name) == GL_TRUE;
}

HeightMapScene::Vertex vtx(F32 x, F32 y, F32 z, F32 nx, F32 ny, F32 nz)
{
    return HeightMapScene::Vertex{Vec4f(x, y, z, 1.0f), Vec4f(nx, ny, nz, 0.0f)};
}

} // namespace

TEST(HeightMapScene, GroupsRoundUpToEightCells)
{
    struct Case { Vec2i grid; Vec2i groups; };
    // 401 cells need 51 groups, since 50 cover only 400, and an empty side needs none.
    const Case cases[] = {{{400, 400}, {50, 50}}, {{401, 401}, {51, 51}}, {{8, 9}, {1, 2}}, {{1, 7}, {1, 1}}, {{0, 3}, {0, 1}}};
    for (const Case& c : cases)
        EXPECT_EQ(c.groups, HeightMapScene::triangulateGroups(c.grid)) << c.grid.x << " x " << c.grid.y;
}

TEST(HeightMapScene, ObjTextOfWholeTriangles)
{
    std::vector<HeightMapScene::Vertex> v = {
        vtx(0, 0, 0, 0, 1, 0), vtx(1.5f, 2, -3, 0, 1, 0), vtx(1e-7f, 123456789.0f, 0.1f, 0.6f, 0.8f, 0),
        vtx(4, 5, 6, 0, 0, 1), vtx(7, 8, 9, 0, 0, 1), vtx(10, 11, 12, 0, 0, -1)};
    // Numbers carry six significant digits, so 123456789 becomes 1.23457e+08. Face indices start
    // at 1 and use the same number for position and normal.
    EXPECT_EQ("v 0 0 0\nv 1.5 2 -3\nv 1e-07 1.23457e+08 0.1\nv 4 5 6\nv 7 8 9\nv 10 11 12\n"
              "vn 0 1 0\nvn 0 1 0\nvn 0.6 0.8 0\nvn 0 0 1\nvn 0 0 1\nvn 0 0 -1\n"
              "f 1//1 2//2 3//3\nf 4//4 5//5 6//6\n", HeightMapScene::formatObj(v));

    // A count that is not a multiple of 3 gets faces for the whole triangles only.
    for (size_t n : {1u, 2u, 4u, 5u, 7u})
    {
        std::vector<HeightMapScene::Vertex> w(n, vtx(1, 2, 3, 0, 1, 0));
        std::string text = HeightMapScene::formatObj(w);
        size_t faces = 0;
        // The first face is found at its "f", later ones at the newline before it; starting from
        // at + 1 keeps a match from being counted twice.
        for (size_t at = text.find("f "); at != std::string::npos; at = text.find("\nf ", at + 1))
            faces++;
        EXPECT_EQ(n / 3, faces) << n << " vertices";
        // With n vertices, index n + 1 would point past the end. All indices here are single
        // digits, so "2//" can't match inside "12//".
        EXPECT_EQ(std::string::npos, text.find(std::to_string(n + 1) + "//")) << n << " vertices";
    }
}

TEST(HeightMapScene, FailedWritesAreReported)
{
    std::vector<HeightMapScene::Vertex> v(3, vtx(1, 2, 3, 0, 1, 0));
    // On Linux /dev/full opens normally but refuses the data, while the second path can't be
    // opened at all, so both kinds of failure are covered.
    for (const char* path : {"/dev/full", "/no_such_dir/terrain.obj"})
    {
        clearError();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(HeightMapScene::exportObj(v, path)) << path;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(std::string("Could not write '") + path + "'")) << out;
        EXPECT_TRUE(hasError());
    }
    clearError();
    std::string path = outPath("terrain_small.obj");
    ASSERT_TRUE(HeightMapScene::exportObj(v, path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(HeightMapScene::formatObj(v), ss.str());
}

TEST_F(HeightMapSceneTest, ReadBackIsCellByCellAlsoAfterReloads)
{
    GLContext gl(Vec2i(8, 8));
    testing::internal::CaptureStdout();
    HeightMapScene scene("tests/scenes/fixtures/terrain_cells.glsl", "assets/no_such_height_map.png", &gl);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, scene.m_heightMapTexture) << "a failed import keeps texture 0";
    EXPECT_NE(std::string::npos, out.find("assets/no_such_height_map.png")) << out;

    // 13 cells across: not a multiple of the group width, so rows only line up with the grid's own width.
    scene.m_gridSize = Vec2i(13, 5);
    scene.m_terrainSize = Vec2f(26.0f, 5.0f);          // steps of 2 along x, 1 along z
    std::vector<U32> oldBuffers;
    for (int reload = 0; reload < 3; reload++)
    {
        if (reload)
        {
            // Noted before the reload replaces it, so its deletion can be checked after the loop.
            oldBuffers.push_back(scene.m_vertexBuffer);
            scene.loadShaders(&gl);
        }
        clearError();
        std::vector<HeightMapScene::Vertex> v = scene.triangulate(&gl);
        ASSERT_FALSE(hasError()) << getError().getPtr();
        ASSERT_EQ((size_t)13 * 5 * 6, v.size()) << "reload " << reload;
        // Corner offsets of a cell's two triangles, which share the diagonal from (0, 0) to (1,
        // 1).
        static const S32 cx[6] = {0, 0, 1, 0, 1, 1}, cz[6] = {0, 1, 1, 0, 1, 0};
        for (size_t i = 0; i < v.size(); i++)
        {
            // Vertex 80 is corner 2 of cell 13, the first cell of the second row: x = 1 + 2 * (0 +
            // 1) = 3, z = 1 + (1 + 1) = 3, and the height is 7 * 3 - 3 = 18. These small whole
            // numbers are exact in floats, so the comparisons need no tolerance.
            S32 cell = (S32)(i / 6), corner = (S32)(i % 6);
            F32 x = 1.0f + 2.0f * (F32)(cell % 13 + cx[corner]);
            F32 z = 1.0f + 1.0f * (F32)(cell / 13 + cz[corner]);
            ASSERT_EQ(x, v[i].pos.x) << "vertex " << i << " reload " << reload;
            ASSERT_EQ(z, v[i].pos.z) << "vertex " << i;
            ASSERT_EQ(7.0f * x - z, v[i].pos.y) << "vertex " << i;
            ASSERT_EQ(1.0f, v[i].normal.y) << "vertex " << i;
        }
    }
    for (U32 b : oldBuffers)
        EXPECT_FALSE(isBuffer(b)) << "buffer " << b << " outlived its reload";
    EXPECT_TRUE(isBuffer(scene.m_vertexBuffer));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    GLContext::setProgram(scene.m_programKey.c_str(), nullptr);
    GLContext::setProgram(scene.m_triangulateKey.c_str(), nullptr);
}

TEST_F(HeightMapSceneTest, TerrainFrameShowsAScene)
{
    const Vec2i size(120, 80);
    GLContext gl(size);
    HeightMapScene scene("shaders/raymarch/terrain.glsl", "assets/terrain_height.png", &gl);
    ASSERT_NE(0u, scene.m_heightMapTexture) << "run scripts/content.sh to make assets/terrain_height.png";
    CameraControls camera = testCamera();
    camera.m_position = Vec3f(100.0f, 70.0f, 100.0f);
    // Looks diagonally across the ground, about 14 degrees below level.
    camera.m_forward = normalize(Vec3f(1.0f, -0.35f, 1.0f));
    camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);

    CapturedFrame f = captureSceneFrame(size, [&] { scene.renderFrame(&gl, size, camera); });
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    // A frame that was only cleared would have one colour.
    EXPECT_GT(f.distinct(), 200u) << "expected terrain and sky, got " << f.distinct() << " colours";
    EXPECT_NE("", writeFramePng(f, "height_map_scene"));
}
