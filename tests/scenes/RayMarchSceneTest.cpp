// scenes/RayMarchSceneTest.cpp: the slab plan, prefix sums, votes and grouped OBJ text; the GPU march of a fixture
// volume; the procedural inputs' units; and a frame of the real scene.
#include "scenes/RayMarchScene.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "scenes/ProceduralTextureScene.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <sstream>

using namespace FW;

namespace
{

// Checks how a volume function becomes a triangle mesh and how the scene draws with its procedural
// inputs. The plain tests call the static helpers for slab sizes, offsets, votes, texture units
// and OBJ text, and need no context. The fixture's tests build a GLContext first, then a scene
// from a shader body, set the volume's start, cube length and size, and call marchTetrahedra,
// whose vertices come three to a triangle. The last tests render frames and compare bindings or
// pixels. Standard output is captured around marches because they print a line with the vertex
// count.
class RayMarchSceneTest : public GLTest {};

std::string outPath(const std::string& name) { return std::string(FW_TEST_OUTPUT_DIR) + "/" + name; }

// Height comes from y, but the normal is always straight up and the uv repeats x and z, so the
// expected vn and vt lines can be written from the position. The material belongs to the vertex,
// so a triangle may mix ids.
RayMarchScene::Vertex vtx(F32 x, F32 y, F32 z, F32 material)
{
    RayMarchScene::Vertex v = {};
    v.pos = Vec3f(x, y, z);
    v.material = material;
    v.normal = Vec3f(0.0f, 1.0f, 0.0f);
    v.uv = Vec2f(x, z);
    return v;
}

} // namespace

TEST(RayMarchScene, SlabPlans)
{
    struct Case { Vec3i size; Vec2i groups; S64 counters; S32 slabs; };
    // A group covers 4 by 4 by 4 cubes, and each size is rounded up to whole groups: 191 gives 48,
    // 145 gives 37, and 241 high gives 61 slabs. The counters are one for each cube of a slab, 48
    // * 37 * 64 = 113664. A size of 0 on one axis makes the whole plan empty.
    const Case cases[] = {
        {{191, 241, 145}, {48, 37}, 113664, 61},
        {{8, 5, 8}, {2, 2}, 256, 2},
        {{8, 4, 8}, {2, 2}, 256, 1},
        {{1, 1, 1}, {1, 1}, 64, 1},
        {{500, 500, 500}, {125, 125}, 1000000, 125},
        {{8, 0, 8}, {0, 0}, 0, 0},
        {{0, 8, 8}, {0, 0}, 0, 0},
    };
    for (const Case& c : cases)
    {
        RayMarchScene::SlabPlan p = RayMarchScene::planSlabs(c.size, 0.087f);
        EXPECT_EQ(c.groups, p.groups) << c.size.x << " " << c.size.y << " " << c.size.z;
        EXPECT_EQ(c.counters, p.counters);
        EXPECT_EQ(c.slabs, p.slabs);
        // One slab is four cubes high, so the step is 4 * 0.087 = 0.348 whatever the volume's
        // size.
        EXPECT_EQ(4.0f * 0.087f, p.slabStep);
    }
}

TEST(RayMarchScene, PrefixSumsAndNormalGroups)
{
    std::vector<U32> v = {3, 0, 6, 3, 0};
    // The sum works in place: each entry becomes the total of those before it, and the grand total
    // 12 is returned because no entry holds it.
    EXPECT_EQ(12u, RayMarchScene::exclusivePrefixSum(v.data(), (S64)v.size()));
    EXPECT_EQ((std::vector<U32>{0, 3, 3, 9, 12}), v);
    // A null pointer is allowed when the count is 0.
    EXPECT_EQ(0u, RayMarchScene::exclusivePrefixSum(nullptr, 0));
    // Three times 0xF0000000 is 12079595520, more than 32 bits hold, so the total has to be
    // returned in 64 bits.
    std::vector<U32> big(3, 0xF0000000u);
    EXPECT_EQ(3ull * 0xF0000000ull, RayMarchScene::exclusivePrefixSum(big.data(), 3)) << "the total does not wrap";

    struct Case { U64 t; S32 n; };
    // The result is the smallest n with 64 * n * n * n invocations for t vertices. One group does
    // 64, so 65 needs n = 2; 36000000 needs 562500 groups, and 82 cubed is 551368, so n is 83. The
    // pairs on either side of an exact cube catch a root that is rounded wrongly.
    const Case cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {512, 2}, {513, 3}, {64 * 27, 3}, {64 * 27 + 1, 4},
                          {64ull * 1000 * 1000 * 1000, 1000}, {64ull * 1000 * 1000 * 1000 + 1, 1001}, {36000000, 83}};
    for (const Case& c : cases)
    {
        S32 n = RayMarchScene::normalsGroups(c.t);
        EXPECT_EQ(c.n, n) << c.t;
        // Starting from 64ull keeps the whole product in 64 bits; at n = 1000 it is already
        // 64000000000.
        EXPECT_GE(64ull * n * n * n, c.t) << "every vertex gets an invocation: " << c.t;
    }
}

TEST(RayMarchScene, MaterialVotesIndicesAndProceduralUnits)
{
    // Two equal corners decide the id; when all three differ, the first corner's id is taken.
    EXPECT_EQ(2.0f, RayMarchScene::triangleMaterial(1.0f, 2.0f, 2.0f));
    EXPECT_EQ(1.0f, RayMarchScene::triangleMaterial(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(5.0f, RayMarchScene::triangleMaterial(5.0f, 5.0f, 1.0f));

    const F32 nan = std::numeric_limits<F32>::quiet_NaN();
    struct Case { F32 id; S32 index; };
    // Fractions are cut toward zero, so -2.7 gives -2. NaN becomes 0, and huge or infinite ids are
    // held at a billion either way, since converting such floats to an integer directly is
    // undefined.
    const Case cases[] = {{2.0f, 2}, {2.9f, 2}, {-2.7f, -2}, {-1.0f, -1}, {nan, 0}, {1e30f, 1000000000}, {-INFINITY, -1000000000}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, RayMarchScene::materialIndex(c.id)) << c.id;

    ProceduralTextureScene* inputs[10] = {};
    // Only null or not null matters to the unit numbering, so a small, aligned, made-up address is
    // enough.
    auto* some = reinterpret_cast<ProceduralTextureScene*>(alignof(ProceduralTextureScene));    // never dereferenced
    inputs[0] = some;
    inputs[2] = some;
    inputs[9] = some;
    S32 units[10];
    RayMarchScene::procTextureUnits(inputs, units);
    // Units are handed out from 2 in slot order, and an empty slot gets -1 without using one up:
    // slots 0, 2 and 9 get units 2, 3 and 4.
    EXPECT_EQ((std::vector<S32>{2, -1, 3, -1, -1, -1, -1, -1, -1, 4}), std::vector<S32>(units, units + 10));
}

TEST(RayMarchScene, ObjTextIsGroupedByMaterial)
{
    // Triangles of ids 1, 0 (by the vote), 1, -1, then a seventh vertex that is not a triangle.
    std::vector<RayMarchScene::Vertex> v = {
        vtx(0, 0, 0, 1), vtx(1, 0, 0, 1), vtx(0, 0, 1, 1),
        vtx(2, 0, 0, 3), vtx(3, 0, 0, 0), vtx(2, 0, 1, 0),
        vtx(4, 0, 0, 1), vtx(5, 0, 0, 2), vtx(4, 0, 1, 3),
        vtx(6, 0, 0, -1), vtx(7, 0, 0, -1), vtx(6, 0, 1, -1),
        vtx(9, 9, 9, 7)};
    // Triangles are sorted by their voted id, and equal ids keep their order. The third triangle
    // has corners 1, 2 and 3, so the first corner puts it in group 1.
    std::string text = RayMarchScene::formatObj(v);
    std::string expected = "mtllib kalvoria.mtl\n";
    const S32 order[4] = {3, 1, 0, 2};     // -1, 0, then the two of id 1 in their first order
    // Positions are written for all triangles first, then normals, then texture coordinates, each
    // in the sorted order. That is why a corner has the same number in all three places of a face,
    // counted from 1.
    for (S32 t : order)
        for (S32 j = 0; j < 3; j++)
        {
            const Vec3f& p = v[3 * t + j].pos;
            expected += "v " + std::to_string((int)p.x) + " 0 " + std::to_string((int)p.z) + "\n";
        }
    for (S32 i = 0; i < 12; i++)
        expected += "vn 0 1 0\n";
    for (S32 t : order)
        for (S32 j = 0; j < 3; j++)
        {
            const Vec3f& p = v[3 * t + j].pos;
            expected += "vt " + std::to_string((int)p.x) + " " + std::to_string((int)p.z) + "\n";
        }
    // A usemtl line opens a group and is not repeated for its second triangle.
    expected += "f 1/1/1 2/2/2 3/3/3\n"                      // id -1: no usemtl line before it
                "usemtl kalvoria0\nf 4/4/4 5/5/5 6/6/6\n"
                "usemtl kalvoria1\nf 7/7/7 8/8/8 9/9/9\nf 10/10/10 11/11/11 12/12/12\n";
    EXPECT_EQ(expected, text);
    // Twelve vertices make four triangles; the thirteenth is left over and must not be written.
    EXPECT_EQ(std::string::npos, text.find("v 9 9 9"));

    clearError();
    testing::internal::CaptureStdout();
    // On Linux this device opens normally and then fails writes as if the disk were full, so the
    // failure has to be noticed after the open.
    EXPECT_FALSE(RayMarchScene::exportObj(v, "/dev/full"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Could not write '/dev/full'")) << out;
    clearError();
}

TEST_F(RayMarchSceneTest, MarchesEverySlabOfTheVolumeInCellOrder)
{
    GLContext gl(Vec2i(8, 8));
    testing::internal::CaptureStdout();
    RayMarchScene scene("tests/scenes/fixtures/two_planes.glsl", &gl);
    testing::internal::GetCapturedStdout();
    scene.m_volumeStart = Vec3f(0.0f);
    scene.m_cubeLength = 1.0f;
    // Six cubes of height need two slabs, the second only half inside the volume.
    scene.m_volumeSize = Vec3i(5, 6, 3);    // 2 x 1 groups per slab: 8 x 3 columns dispatched, 5 x 3 in the volume

    clearError();
    testing::internal::CaptureStdout();
    std::vector<RayMarchScene::Vertex> v = scene.marchTetrahedra(&gl);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(hasError()) << getError().getPtr();
    // Each cut cube gives 8 triangles; the lower face lies in slab 0, the upper one in slab 1.
    ASSERT_EQ((size_t)2 * 15 * 24, v.size());
    // Two planes over 5 * 3 columns cut 30 cubes, and 8 triangles of 3 vertices each make 720.
    EXPECT_EQ("done 720\n", out);
    S32 lastCell = -1;
    for (size_t i = 0; i < v.size(); i += 3)
    {
        // The slabs come out in order, so the lower plane fills the first 15 * 24 = 360 vertices.
        bool upper = i >= 360;
        // Vertices may lie on the border between two cubes, but the triangle's centre falls inside
        // its own, so rounding it down names the cell.
        Vec3f c = (v[i].pos + v[i + 1].pos + v[i + 2].pos) * (1.0f / 3.0f);
        for (S32 j = 0; j < 3; j++)
        {
            const RayMarchScene::Vertex& w = v[i + j];
            ASSERT_EQ(upper ? 4.5f : 2.5f, w.pos.y) << "vertex " << i + j;
            ASSERT_TRUE(w.pos.x >= 0.0f && w.pos.x <= 5.0f && w.pos.z >= 0.0f && w.pos.z <= 3.0f) << "vertex " << i + j << " outside the volume";
            // The normals face away from the space between the planes: up on the upper one, down
            // on the lower one.
            EXPECT_NEAR(upper ? 1.0f : -1.0f, w.normal.y, 1e-4f) << "vertex " << i + j;
            // The material and uv follow from the position, which shows that each vertex keeps its
            // own values on the way back from the GPU.
            EXPECT_EQ(std::floor(w.pos.x), w.material);
            EXPECT_EQ(w.pos.x, w.uv.x);
            EXPECT_EQ(w.pos.z, w.uv.y);
        }
        // Outward winding: along the normal.
        Vec3f n = cross(v[i + 1].pos - v[i].pos, v[i + 2].pos - v[i].pos);
        EXPECT_GT(upper ? n.y : -n.y, 0.0f) << "triangle " << i / 3;
        // Cells in index order within each slab.
        S32 cell = (S32)std::floor(c.x) + 8 * 4 * (S32)std::floor(c.z) + (upper ? 100000 : 0);
        // A row is 8 cells wide and a slab 4 high, so a step in z adds 32: x 3, z 2 is 3 + 64 =
        // 67. The layer is the same for a whole plane and is left out. Adding 100000 puts the
        // second slab after the first, and equal numbers are fine because 8 triangles share a
        // cell.
        EXPECT_GE(cell, lastCell) << "triangle " << i / 3;
        lastCell = cell;
    }

    // No height means no slabs: the march returns no vertices but still prints its line.
    scene.m_volumeSize.y = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(scene.marchTetrahedra(&gl).empty());
    EXPECT_EQ("done 0\n", testing::internal::GetCapturedStdout());
    // Programs are registered by key through static calls, not through gl, so the test sets its
    // three keys back to null before it ends.
    for (const std::string& key : {scene.m_programKey, scene.m_tetrahedraKey, scene.m_normalsKey})
        GLContext::setProgram(key.c_str(), nullptr);
}

TEST_F(RayMarchSceneTest, MarchMeshesTheFunctionWithTheKnobsOfThisMoment)
{
    GLContext gl(Vec2i(8, 8));
    testing::internal::CaptureStdout();
    RayMarchScene scene("tests/scenes/fixtures/knob_plane.glsl", &gl);
    testing::internal::GetCapturedStdout();
    scene.m_volumeStart = Vec3f(0.0f);
    scene.m_cubeLength = 1.0f;
    scene.m_volumeSize = Vec3i(4, 8, 4);
    // One scene is marched three times, so knob values fixed at construction or at the first march
    // would show. Lifts 0 and 1 keep the plane in the first slab, at 2.5 and 3.5; lift 4 moves it
    // to 6.5, in the second.
    for (F32 lift : {0.0f, 1.0f, 4.0f})
    {
        scene.m_knobs[5].x = lift;
        testing::internal::CaptureStdout();
        std::vector<RayMarchScene::Vertex> v = scene.marchTetrahedra(&gl);
        testing::internal::GetCapturedStdout();
        // One plane over 4 * 4 columns, with 24 vertices for each cut cube.
        ASSERT_EQ((size_t)16 * 24, v.size()) << "lift " << lift;
        for (const RayMarchScene::Vertex& w : v)
            ASSERT_EQ(2.5f + lift, w.pos.y) << "lift " << lift;
    }
    for (const std::string& key : {scene.m_programKey, scene.m_tetrahedraKey, scene.m_normalsKey})
        GLContext::setProgram(key.c_str(), nullptr);
}

TEST_F(RayMarchSceneTest, ExportedBallIsClosedAcrossTheSlabSeams)
{
    GLContext gl(Vec2i(8, 8));
    testing::internal::CaptureStdout();
    RayMarchScene scene("tests/scenes/fixtures/sphere.glsl", &gl);
    testing::internal::GetCapturedStdout();
    // Starts and a cube length whose slab sums round, as the scene's own do: eight slabs, seven seams.
    scene.m_volumeStart = Vec3f(-1.3f, -1.349f, -1.3f);
    scene.m_cubeLength = 0.087f;
    // The ball has to end inside this volume, since a surface cut off at the border would leave
    // open edges that have nothing to do with the seams.
    scene.m_volumeSize = Vec3i(30, 32, 30);
    testing::internal::CaptureStdout();
    std::vector<RayMarchScene::Vertex> v = scene.marchTetrahedra(&gl);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(hasError()) << getError().getPtr();
    ASSERT_GT(v.size(), 3000u);

    // Vertices merged as a reader of the file merges them: by their printed position.
    std::istringstream text(RayMarchScene::formatObj(v));
    // The key is the printed line itself, so two vertices are one when their text is equal,
    // however their floats differ in the last bits.
    std::map<std::string, S32> ids;
    // OBJ counts vertices from 1, so entry 0 is filled with a dummy.
    std::vector<S32> idOf(1, -1);
    std::map<std::pair<S32, S32>, S32> edgeUses;
    std::string line;
    // The space in "v " keeps vn and vt lines out. One pass is enough because formatObj writes the
    // positions before the faces. A repeated line gets the number it was first given.
    while (std::getline(text, line))
        if (line.compare(0, 2, "v ") == 0)
            idOf.push_back(ids.emplace(line, (S32)ids.size()).first->second);
        else if (line.compare(0, 2, "f ") == 0)
        {
            S32 corner[3];
            // The starred fields are read but not stored or counted, so a good face line gives 3.
            ASSERT_EQ(3, std::sscanf(line.c_str(), "f %d/%*d/%*d %d/%*d/%*d %d/%*d/%*d", &corner[0], &corner[1], &corner[2])) << line;
            for (S32 j = 0; j < 3; j++)
            {
                S32 a = idOf.at(corner[j]), b = idOf.at(corner[(j + 1) % 3]);
                // Corners that print alike make an edge of no length, which is skipped. The counts
                // stay even: a triangle with ids 7, 7, 9 adds edge 7-9 twice.
                if (a != b)
                    edgeUses[std::minmax(a, b)]++;
            }
        }
    S32 open = 0;
    // In a closed mesh the triangles meet in pairs along each edge, so an odd count marks a gap,
    // such as two slabs that print a shared vertex differently.
    for (const auto& [edge, uses] : edgeUses)
        open += uses % 2;
    EXPECT_EQ(0, open) << "expected a closed ball, got " << open << " open edges of " << edgeUses.size();
    for (const std::string& key : {scene.m_programKey, scene.m_tetrahedraKey, scene.m_normalsKey})
        GLContext::setProgram(key.c_str(), nullptr);
}

TEST_F(RayMarchSceneTest, ProceduralInputsGetTheNextUnitsAndTheCallersFramebufferStays)
{
    const Vec2i size(48, 32);
    GLContext gl(size);
    RayMarchScene scene("shaders/raymarch/kalvoria.glsl", &gl);
    ASSERT_NE(0u, scene.m_hullTexture) << "run scripts/content.sh to make assets/metal.png";
    ASSERT_NE(0u, scene.m_brokenGlassTexture);

    GLuint targets[2];
    glGenTextures(2, targets);
    ProceduralTextureScene* inputs[2];
    for (S32 i = 0; i < 2; i++)
    {
        glBindTexture(GL_TEXTURE_2D, targets[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        inputs[i] = new ProceduralTextureScene("shaders/raymarch/procedural_marble.glsl", &gl, size, targets[i]);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Slot 1 stays empty between the two inputs, so the test can tell units given by slot from
    // units given in sequence.
    scene.m_procTextures[0] = inputs[0];
    scene.m_procTextures[2] = inputs[1];

    // Bound after the scenes are built, because building a ProceduralTextureScene with a target
    // leaves framebuffer 0 bound. Rendering an input does so too, so renderFrame has to bring the
    // caller's framebuffer back.
    GLTestContext::bindFramebuffer(size.x, size.y);
    GLint fb = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    glViewport(0, 0, size.x, size.y);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);     // as the application does before a scene
    CameraControls camera = testCamera();
    camera.m_position = Vec3f(16.0f, 4.0f, 16.0f);
    camera.m_forward = normalize(Vec3f(-1.0f, 0.0f, -1.0f));
    camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
    scene.renderFrame(&gl, size, camera);
    GLint after = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after);
    EXPECT_EQ(fb, after);

    GLContext::Program* prog = GLContext::getProgram(scene.m_programKey.c_str());
    ASSERT_NE(nullptr, prog);
    // Starting at -1, a query that fails cannot look like a right unit.
    GLint unit0 = -1, unit2 = -1;
    glGetUniformiv(prog->getHandle(), prog->getUniformLoc("procTex[0]"), &unit0);
    glGetUniformiv(prog->getHandle(), prog->getUniformLoc("procTex[2]"), &unit2);
    EXPECT_EQ(2, unit0);
    EXPECT_EQ(3, unit2);
    for (S32 i = 0; i < 2; i++)
    {
        FW::glActiveTexture((GLenum)(GL_TEXTURE2 + i));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ((GLint)targets[i], bound) << "unit " << 2 + i;
    }
    // Texture calls act on the active unit, so unit 0 is made active again after the loop.
    FW::glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    // The test owns the inputs. The scene still holds their pointers here, so it must not draw
    // again after this.
    for (ProceduralTextureScene* p : inputs)
        delete p;
    glDeleteTextures(2, targets);
}

TEST_F(RayMarchSceneTest, KnobTenShowsTheOneConnectedInputOnTheStone)
{
    const Vec2i size(96, 128);
    GLContext gl(size);
    RayMarchScene scene("shaders/raymarch/kalvoria.glsl", &gl);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);     // one level: complete without mipmaps
    glBindTexture(GL_TEXTURE_2D, 0);
    ProceduralTextureScene input("tests/scenes/fixtures/constant_texture.glsl", &gl, size, target);
    scene.m_procTextures[4] = &input;      // after empty slots, whose samplers read the metal on unit 0
    CameraControls camera = testCamera();
    camera.m_position = Vec3f(14.0f, 6.0f, 18.0f);
    camera.m_forward = normalize(Vec3f(-1.9f, 2.5f, -0.3f) - camera.m_position);
    camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
    // The input's first knob is its colour, and the scene's knob 10, entry 9, is the input's
    // weight. renderFrame redraws the input itself, so setting the knobs before the call is
    // enough.
    auto frameWith = [&](const Vec4f& colour, F32 weight) {
        input.m_knobs[0] = colour;
        scene.m_knobs[9] = Vec4f(weight);
        return captureSceneFrame(size, [&] { scene.renderFrame(&gl, size, camera); });
    };
    // Pixels are ABGR with red in the low byte, so this is red minus green: 255 for pure red, -255
    // for pure green.
    auto redness = [](U32 c) { return (S32)(c & 0xFF) - (S32)((c >> 8) & 0xFF); };

    // Stone in full red against stone in full green: the input decides the colour, not a tenth of it.
    const CapturedFrame red = frameWith(Vec4f(1.0f, 0.0f, 0.0f, 1.0f), 1.0f);
    const CapturedFrame green = frameWith(Vec4f(0.0f, 1.0f, 0.0f, 1.0f), 1.0f);
    const CapturedFrame untouched = frameWith(Vec4f(1.0f, 0.0f, 0.0f, 1.0f), 0.0f);
    const CapturedFrame plain = frameWith(Vec4f(0.0f, 1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    S32 stone = 0, strongest = 0;
    for (size_t i = 0; i < red.pixels.size(); i++)
    {
        // A pixel the input doesn't touch swings by 0 and a full change from red to green by 510.
        // One that took only a tenth of the input would reach about 51, well under the limit of
        // 100.
        S32 swing = redness(red.pixels[i]) - redness(green.pixels[i]);
        strongest = std::max(strongest, swing);
        stone += (swing > 100);
    }
    EXPECT_GT(stone, 300) << "expected the stone to take the input's colour, got a swing of at most " << strongest;
    // These two frames differ only in the input's colour, so with no weight they must match pixel
    // for pixel.
    EXPECT_EQ(untouched.pixels, plain.pixels) << "with knob 10 at 0 the input plays no part";
    writeFramePng(red, "ray_march_scene_red_stone");
    glDeleteTextures(1, &target);
}

TEST_F(RayMarchSceneTest, KalvoriaFrameShowsAScene)
{
    const Vec2i size(96, 128);
    GLContext gl(size);
    RayMarchScene scene("shaders/raymarch/kalvoria.glsl", &gl);
    CameraControls camera = testCamera();
    camera.m_position = Vec3f(14.0f, 6.0f, 18.0f);
    camera.m_forward = normalize(Vec3f(-1.9f, 2.5f, -0.3f) - camera.m_position);
    camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);

    CapturedFrame f = captureSceneFrame(size, [&] { scene.renderFrame(&gl, size, camera); });
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    EXPECT_GT(f.distinct(), 200u) << "expected a shaded scene, got " << f.distinct() << " colours";
    EXPECT_NE("", writeFramePng(f, "ray_march_scene"));

    // A coarse march of the same function gives a mesh with all three materials.
    scene.m_cubeLength = 0.35f;
    // At 0.35 a cube this spans 16.8 by 21 by 12.6, close to the 191 by 241 by 145 cubes of 0.087
    // in SlabPlans, with about a 64th of the cubes.
    scene.m_volumeSize = Vec3i(48, 60, 36);
    testing::internal::CaptureStdout();
    std::vector<RayMarchScene::Vertex> mesh = scene.marchTetrahedra(&gl);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(mesh.size(), 3000u);
    std::set<S32> materials;
    for (const RayMarchScene::Vertex& w : mesh)
        materials.insert(RayMarchScene::materialIndex(w.material));
    // The sets must be equal, so a vertex with id -1, which has no material, would fail here as
    // surely as a missing one of the three.
    EXPECT_EQ((std::set<S32>{0, 1, 2}), materials);
    EXPECT_TRUE(RayMarchScene::exportObj(mesh, outPath("ray_march_scene.obj")));
}
