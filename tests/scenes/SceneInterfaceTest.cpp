// scenes/SceneInterfaceTest.cpp: every further scene driven as a host drives it, through the scene interface: a frame
// into a window, the actions it lists and no others, and the overlay controls its slots add and remove.
#include "scenes/core/Scene.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/BloomFilter.hpp"
#include "scenes/BrightPassFilter.hpp"
#include "scenes/ForwardShadingScene.hpp"
#include "scenes/HeightMapScene.hpp"
#include "scenes/ProceduralTextureScene.hpp"
#include "scenes/RayMarchScene.hpp"
#include "scenes/TessellationTestScene.hpp"
#include "scenes/ToneMapper.hpp"
#include "scenes/core/TexturePool.hpp"
#include "scenes/passes/PointSplat.hpp"
#include "support/GLTestContext.hpp"
#include "support/Display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace FW
{
namespace
{

const Vec2i WindowSize(64, 48);

// A scene as a host sets it up: the scene, what it was handed (deleted by the fixture with the window's context
// current) and what the checks need to know about it.
struct Hosted
{
    std::unique_ptr<Scene>      scene;
    std::unique_ptr<TempDir>    files;                  // the scene's own GLSL file, where its name is one
    std::vector<GLuint>         textures;
    Vec4f*                      knobs       = nullptr;
    Vec4i*                      intKnob     = nullptr;  // the bloom's integer knob, shown in place of knob 9
    bool*                       showVolume  = nullptr;  // the ray march's "Show volume sliders" flag
    GLuint                      saved       = 0;        // what "Save texture" writes
    std::string                 savedFile;              // where it writes it
    GLuint                      shown       = 0;        // the texture a pass shows flipped on the screen
    CameraControls              camera      = testCamera();
};

// One overlay toggle a scene adds before its knob sliders.
struct ToggleSpec
{
    const char* title;
    bool        isButton;
    Action      value;          // buttons: the code written into g_sceneAction
};

// One listed action and the file it writes into the working directory (or savedFile).
struct ExportSpec
{
    Action      code;
    const char* file;
    std::function<void(Hosted&, const std::string& path)> check;
};

struct SceneCase
{
    const char*                 label;
    std::function<void(Hosted&, GLContext*)> make;
    std::vector<std::string>    programKeys;
    F32                         ranges[10][2];          // each knob's slider range, the same for all four components
    std::vector<ToggleSpec>     toggles;
    std::vector<ExportSpec>     exports;
    std::function<void(Hosted&, const CapturedFrame&)> checkFrame;
};

GLuint makeByteTexture(const Vec2i& size, U32 (*texel)(S32 x, S32 y))
{
    std::vector<U32> texels((size_t)size.x * size.y);
    for (S32 y = 0; y < size.y; y++)
        for (S32 x = 0; x < size.x; x++)
            texels[(size_t)y * size.x + x] = texel(x, y);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

Vec4f gradient(S32 x, S32 y)
{
    return Vec4f((F32)x / (F32)(WindowSize.x - 1), (F32)y / (F32)(WindowSize.y - 1), 0.25f, 1.0f);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t countLines(const std::string& text, const char* prefix)
{
    size_t n = 0, len = strlen(prefix);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += (line.compare(0, len, prefix) == 0);
    return n;
}

// The saved PNG holds the texture's level 0 as bytes, row 0 first.
void expectSavedTexture(Hosted& h, const std::string& path)
{
    std::unique_ptr<Image> image(importImage(path.c_str()));
    ASSERT_NE(nullptr, image) << "expected " << path << ": " << getError().getPtr();
    ASSERT_EQ(WindowSize, image->getSize());
    std::vector<U32> texels = readByteTexture(h.saved, WindowSize);
    for (S32 y = 0; y < WindowSize.y; y++)
        for (S32 x = 0; x < WindowSize.x; x++)
            ASSERT_EQ(texels[(size_t)y * WindowSize.x + x], image->getABGR(Vec2i(x, y))) << std::hex << "pixel " << std::dec << x << ", " << y;
}

// The window shows the pass's output texture with its row 0 at the top.
void expectShownFlipped(Hosted& h, const CapturedFrame& f)
{
    std::vector<Vec4f> out = readFloatTexture(h.shown, WindowSize);
    auto byte = [](F32 v) { return (U32)std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f); };
    for (S32 y = 0; y < WindowSize.y; y++)
        for (S32 x = 0; x < WindowSize.x; x++)
        {
            const Vec4f& t = out[(size_t)y * WindowSize.x + x];
            U32 want = abgr(byte(t.x), byte(t.y), byte(t.z));
            U32 got = f.at(x, WindowSize.y - 1 - y);
            ASSERT_TRUE(closeColor(want, got)) << std::hex << "texel " << std::dec << x << ", " << y << std::hex << ": expected " << want << ", got " << got;
        }
}

// The floor of a room and a block on it, lit from above.
MeshBase* makeFloorAndBlock(void)
{
    Mesh<ObjVertex>* mesh = new Mesh<ObjVertex>;
    S32 s = mesh->addSubmesh();
    auto quad = [&](Vec3f a, Vec3f b, Vec3f c, Vec3f d, Vec3f n)
    {
        S32 base = mesh->numVertices();
        for (const Vec3f& p : {a, b, c, d})
            mesh->addVertex({p, n, Vec2f(0.0f)});
        mesh->mutableIndices(s).add(Vec3i(base, base + 1, base + 2));
        mesh->mutableIndices(s).add(Vec3i(base, base + 2, base + 3));
    };
    mesh->material(s).diffuse = Vec4f(0.6f, 0.55f, 0.5f, 1.0f);
    quad({-30, 0, -30}, {30, 0, -30}, {30, 0, 30}, {-30, 0, 30}, {0, 1, 0});
    quad({-4, 6, -4}, {4, 6, -4}, {4, 6, 4}, {-4, 6, 4}, {0, 1, 0});
    quad({-4, 0, 4}, {4, 0, 4}, {4, 6, 4}, {-4, 6, 4}, {0, 0, 1});
    return mesh;
}

// The file table of each scene, as its host sets it up.
const std::vector<SceneCase>& sceneCases(void)
{
    static const std::vector<SceneCase> cases = {
        {
            "HeightMap",
            [](Hosted& h, GLContext* gl)
            {
                auto* s = new HeightMapScene("shaders/raymarch/terrain.glsl", "assets/terrain_height.png", gl);
                s->m_gridSize = Vec2i(5, 3);        // a small export: 90 vertices
                h.scene.reset(s);
                h.knobs = s->m_knobs;
                h.camera.m_position = Vec3f(100.0f, 70.0f, 100.0f);
                h.camera.m_forward = normalize(Vec3f(1.0f, -0.35f, 1.0f));
                h.camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
            },
            {"shaders/raymarch/terrain.glsl", "shaders/raymarch/terrain.glsl_triangulate_cs"},
            {{0, 100}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}},
            {{"Triangulate ", true, Action_Triangulate}},
            {{Action_Triangulate, "terrain.obj", [](Hosted&, const std::string& path)
            {
                std::string text = readText(path);
                EXPECT_EQ(90u, countLines(text, "v "));
                EXPECT_EQ(90u, countLines(text, "vn "));
                EXPECT_EQ(30u, countLines(text, "f "));
                EXPECT_NE(std::string::npos, text.find("\nf 88//88 89//89 90//90\n")) << "expected the last face on the last vertices";
            }}},
            [](Hosted&, const CapturedFrame& f) { EXPECT_GT(f.distinct(), 50u) << "expected terrain and sky"; },
        },
        {
            "RayMarch",
            [](Hosted& h, GLContext* gl)
            {
                auto* s = new RayMarchScene("tests/scenes/fixtures/two_planes.glsl", gl);
                // A 4-cell cube of unit cells through the slab between y = 2.5 and 4.5.
                s->m_volumeStart = Vec3f(0.0f, 2.0f, 0.0f);
                s->m_cubeLength = 1.0f;
                s->m_volumeSize = Vec3i(4, 4, 4);
                h.scene.reset(s);
                h.knobs = s->m_knobs;
                h.showVolume = &s->m_showVolumeSliders;
                h.camera.m_position = Vec3f(12.0f, 9.0f, 12.0f);        // above the slab's top at 4.5
                h.camera.m_forward = normalize(Vec3f(-1.0f, -0.6f, -1.0f));
                h.camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
            },
            {"tests/scenes/fixtures/two_planes.glsl_raymarch", "tests/scenes/fixtures/two_planes.glsl_tetrahedra_cs",
             "tests/scenes/fixtures/two_planes.glsl_tetrahedra_normal_cs"},
            {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {-10, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}},
            {{"Show volume sliders", false, 0}, {"March ", true, Action_MarchTetrahedra}},
            {{Action_MarchTetrahedra, "out.obj", [](Hosted&, const std::string& path)
            {
                std::string text = readText(path);
                EXPECT_EQ(0u, text.rfind("mtllib kalvoria.mtl\n", 0)) << text.substr(0, 80);
                size_t faces = countLines(text, "f ");
                EXPECT_GT(faces, 0u) << "expected the slab's surface in the volume";
                EXPECT_EQ(3 * faces, countLines(text, "v "));
                EXPECT_EQ(3 * faces, countLines(text, "vn "));
                EXPECT_EQ(3 * faces, countLines(text, "vt "));
                EXPECT_GT(countLines(text, "usemtl kalvoria"), 0u);
            }}},
            [](Hosted&, const CapturedFrame& f) { EXPECT_GT(f.distinct(), 10u) << "expected the slab and the sky"; },
        },
        {
            "ProceduralTexture",
            [](Hosted& h, GLContext* gl)
            {
                // The scene's name is its body file and the stem of its saved file, so it lives in a directory of its own.
                h.files = std::make_unique<TempDir>("fw_scene_body");
                std::string body = h.files->write("constant_texture.glsl", readText("tests/scenes/fixtures/constant_texture.glsl"));
                h.saved = makeByteTexture(WindowSize, [](S32 x, S32 y) { return abgr(x * 4, y * 5, 77); });
                h.textures = {h.saved};
                auto* s = new ProceduralTextureScene(body, gl, WindowSize, h.saved);
                s->m_knobs[0] = Vec4f(1.0f, 0.5f, 0.0f, 1.0f);
                h.scene.reset(s);
                h.knobs = s->m_knobs;
                h.savedFile = body + ".png";
            },
            {},     // the body's path: filled in by the fixture
            {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}},
            {{"Save texture", true, Action_SaveTexture}},
            {{Action_SaveTexture, nullptr, expectSavedTexture}},
            [](Hosted&, const CapturedFrame& f)
            {
                // No camera, no target texture for render: knob1 straight into the window's framebuffer.
                for (U32 p : f.pixels)
                    ASSERT_TRUE(closeColor(abgr(255, 128, 0), p)) << std::hex << "expected knob1's colour, got " << p;
            },
        },
        {
            "TessellationTest",
            [](Hosted& h, GLContext* gl)
            {
                auto* s = new TessellationTestScene("tess_interface", gl, WindowSize.x, WindowSize.y);
                h.scene.reset(s);
                h.knobs = s->m_knobs;
            },
            {"tess_interface"},
            {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}},
            {},
            {},
            [](Hosted&, const CapturedFrame& f)
            {
                // No mesh: the cleared G-buffer in three quarters of the window, split at its own half size.
                for (S32 y = 0; y < f.size.y; y++)
                    for (S32 x = 0; x < f.size.x; x++)
                    {
                        bool upperLeft = x < WindowSize.x / 2 && y >= WindowSize.y / 2;
                        U32 want = upperLeft ? abgr(255, 255, 255) : abgr(128, 77, 102);
                        ASSERT_TRUE(closeColor(want, f.at(x, y))) << std::hex << "pixel " << std::dec << x << ", " << y
                                                                  << std::hex << ": expected " << want << ", got " << f.at(x, y);
                    }
            },
        },
        {
            "BrightPassFilter",
            [](Hosted& h, GLContext* gl)
            {
                auto* s = new BrightPassFilter(gl, WindowSize);
                s->m_inputTexture = makeFloatTexture(WindowSize, gradient);
                s->m_outputTexture = makeFloatTexture(WindowSize, [](S32, S32) { return Vec4f(0.0f); });
                s->m_knobs[0] = Vec4f(0.5f);
                h.textures = {s->m_inputTexture, s->m_outputTexture};
                h.saved = s->m_inputTexture;
                h.shown = s->m_outputTexture;
                h.savedFile = "bright_pass_filter.png";
                h.scene.reset(s);
                h.knobs = s->m_knobs;
            },
            {"bright_pass_filter", "display_image"},
            {{0, 1}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}},
            {{"Save texture", true, Action_SaveTexture}},
            {{Action_SaveTexture, nullptr, expectSavedTexture}},
            expectShownFlipped,
        },
        {
            "BloomFilter",
            [](Hosted& h, GLContext* gl)
            {
                GLuint t[4];
                t[0] = makeFloatTexture(WindowSize, [](S32 x, S32 y) { return (x % 16 == 8 && y % 16 == 8) ? Vec4f(4.0f) : gradient(x, y) * 0.2f; });
                t[1] = makeFloatTexture(WindowSize, gradient);
                t[2] = makeFloatTexture(WindowSize, [](S32, S32) { return Vec4f(0.0f); });
                t[3] = makeFloatTexture(WindowSize, [](S32, S32) { return Vec4f(0.0f); });
                auto* s = new BloomFilter(gl, WindowSize, t[1]);
                s->m_sourceTexture = t[0];
                s->m_scratchTexture = t[2];
                s->m_outputTexture = t[3];
                h.textures = {t[0], t[1], t[2], t[3]};
                h.saved = t[1];
                h.shown = t[3];
                h.savedFile = "bloom_filter.png";
                h.scene.reset(s);
                h.knobs = s->m_knobs;
                h.intKnob = &s->m_intKnob;
            },
            {"bloom_filter", "display_image"},
            {{0, 10}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}},
            {{"Save texture", true, Action_SaveTexture}},
            {{Action_SaveTexture, nullptr, expectSavedTexture}},
            expectShownFlipped,
        },
        {
            "ToneMapper",
            [](Hosted& h, GLContext* gl)
            {
                auto* s = new ToneMapper(gl, WindowSize);
                s->m_inputTexture = makeFloatTexture(WindowSize, gradient);
                s->m_outputTexture = makeFloatTexture(WindowSize, [](S32, S32) { return Vec4f(0.0f); });
                h.textures = {s->m_inputTexture, s->m_outputTexture};
                h.saved = s->m_inputTexture;
                h.shown = s->m_outputTexture;
                h.savedFile = "tonemapper.png";
                h.scene.reset(s);
                h.knobs = s->m_knobs;
            },
            {"tonemapper", "display_image"},
            {{0, 1}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}},
            {{"Save texture", true, Action_SaveTexture}},
            {{Action_SaveTexture, nullptr, expectSavedTexture}},
            expectShownFlipped,
        },
        {
            "ForwardShading",
            [](Hosted& h, GLContext* gl)
            {
                // Made smaller than the window: render fits the targets to the window first.
                auto* s = new ForwardShadingScene("forward_interface", gl, WindowSize.x / 2, WindowSize.y / 2);
                s->setMesh(makeFloorAndBlock());
                h.scene.reset(s);
                h.knobs = s->m_knobs;
                h.camera.m_position = Vec3f(0.0f, 14.0f, 20.0f);
                h.camera.m_forward = normalize(Vec3f(0.0f, -14.0f, -20.0f));
                h.camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
                h.camera.m_far = 200.0f;
            },
            {"forward_interface", "basic_ssao_program", "shadowmap_prog", "forward_interface_mesh", "shadowmap_mesh_prog"},
            {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}},
            {},
            {},
            [](Hosted& h, const CapturedFrame& f)
            {
                EXPECT_EQ(WindowSize, static_cast<ForwardShadingScene*>(h.scene.get())->getSize()) << "expected the targets at the window's size";
                EXPECT_GT(f.distinct(), 20u) << "expected a lit floor and block";
            },
        },
    };
    return cases;
}

// A hidden window of WindowSize with its context current, the texture pool, and the scene of the case made with the
// window's context, as a host makes it.
class SceneInterfaceTest : public testing::TestWithParam<SceneCase>
{
protected:
    void SetUp() override
    {
        FW_REQUIRE_DISPLAY();
        // Programs the headless context's tests left under the keys this scene builds go with that context.
        if (GLTestContext::acquire())
        {
            dropPrograms(programKeysOf(GetParam()));
            GLTestContext::release();
        }
        m_window = std::make_unique<Window>();
        m_window->setSize(WindowSize);
        m_gl = m_window->getGL();
        // A pool of this window's context, so that the scenes' targets never come from another test's context.
        m_previousPool = g_texturePool;
        g_texturePool = new TexturePool;
        clearError();
        GetParam().make(m_host, m_gl);
        ASSERT_NE(nullptr, m_host.scene);
        g_selectedKnob = 0;
    }

    void TearDown() override
    {
        if (!m_window)
            return;
        m_window->getGL();
        std::vector<std::string> keys = programKeysOf(GetParam());
        keys.push_back(programKeys().back());      // the procedural scene's body path
        dropPrograms(keys);
        if (!m_host.textures.empty())
            glDeleteTextures((GLsizei)m_host.textures.size(), m_host.textures.data());
        m_host.scene.reset();
        delete g_texturePool;
        g_texturePool = m_previousPool;
        m_window.reset();
        g_selectedKnob = 0;
        clearError();
    }

    std::vector<std::string> programKeys(void) const
    {
        std::vector<std::string> keys = GetParam().programKeys;
        if (keys.empty())
            keys.push_back(static_cast<ProceduralTextureScene*>(m_host.scene.get())->m_name);
        return keys;
    }

    // The keys of the case and those the scenes share. The program cache serves every context of the process, so a
    // test drops the programs of its context before the context goes: a later test rebuilding one would otherwise
    // delete a name of a context that is gone.
    static std::vector<std::string> programKeysOf(const SceneCase& c)
    {
        std::vector<std::string> keys = c.programKeys;
        keys.insert(keys.end(), {"display_image", "gaus_blur_1_pass", PointSplat::PointsProgram, PointSplat::RgbaProgram,
                                 PointSplat::RedProgram, PointSplat::DepthProgram});
        return keys;
    }
    void dropPrograms(const std::vector<std::string>& keys)
    {
        for (const std::string& k : keys)
            GLContext::setProgram(k.c_str(), nullptr);
    }

    // The window's framebuffer cleared to magenta as the application clears it, then one frame of the scene.
    CapturedFrame renderIntoWindow(void)
    {
        m_window->getGL();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, WindowSize.x, WindowSize.y);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_host.scene->render(*m_window, m_host.camera);
        return captureFrame(WindowSize.x, WindowSize.y);
    }

    std::unique_ptr<Window> m_window;
    GLContext*              m_gl = nullptr;
    TexturePool*            m_previousPool = nullptr;
    Hosted                  m_host;
};

std::string caseName(const testing::TestParamInfo<SceneCase>& info) { return info.param.label; }

} // namespace

//------------------------------------------------------------------------

TEST_P(SceneInterfaceTest, RenderDrawsTheWholeWindowAndLeavesItsFramebufferBound)
{
    CapturedFrame f = renderIntoWindow();
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    EXPECT_FALSE(hasError()) << getError().getPtr();
    GLint draw = -1, read = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(0, draw) << "expected the window's framebuffer bound for drawing after the frame";
    EXPECT_EQ(0, read) << "expected the window's framebuffer bound for reading (screenshots read it)";
    size_t cleared = 0;
    for (U32 p : f.pixels)
        cleared += (p == abgr(255, 0, 255));
    EXPECT_EQ(0u, cleared) << "expected every pixel of the window drawn";
    GetParam().checkFrame(m_host, f);
    writeFramePng(f, std::string("scene_interface_") + GetParam().label);
}

TEST_P(SceneInterfaceTest, ActsOnTheCodesItListsAndIgnoresTheOthers)
{
    const SceneCase& c = GetParam();
    renderIntoWindow();             // the exports run with the uniforms of a frame
    std::vector<std::string> keys = programKeys();
    std::vector<GLContext::Program*> before;
    for (const std::string& k : keys)
    {
        before.push_back(GLContext::getProgram(k.c_str()));
        ASSERT_NE(nullptr, before.back()) << "expected a program under " << k;
    }

    {
        // Every other code, in a directory of its own: nothing is built again and nothing is written.
        ScratchDirectory scratch;
        static const Action codes[] = {Action_None, 1, Action_MarchTetrahedra, 4, Action_SaveTexture, Action_Triangulate,
                                       Action_AddCameraPoint, Action_FollowPath, Action_RemoveCameraPoint, Action_SaveCameraPoints,
                                       Action_RenderPath, -1, 99};
        for (Action code : codes)
        {
            bool listed = false;
            for (const ExportSpec& e : c.exports)
                listed |= (e.code == code);
            if (listed)
                continue;
            Action a = code;
            m_host.scene->handleAction(a, *m_window);
            EXPECT_EQ(code, a) << "the code is the caller's";
        }
        for (size_t i = 0; i < keys.size(); i++)
            EXPECT_EQ(before[i], GLContext::getProgram(keys[i].c_str())) << keys[i] << " was rebuilt by a code the scene does not list";
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path())) << "expected no file from codes the scene does not list";
        if (!m_host.savedFile.empty())
        {
            EXPECT_FALSE(std::filesystem::exists(m_host.savedFile)) << m_host.savedFile;
        }

        // The listed exports write their files into the working directory (or next to the scene's body).
        for (const ExportSpec& e : c.exports)
        {
            SCOPED_TRACE(testing::Message() << "action " << e.code);
            clearError();
            Action a = e.code;
            testing::internal::CaptureStdout();
            m_host.scene->handleAction(a, *m_window);
            testing::internal::GetCapturedStdout();
            EXPECT_FALSE(hasError()) << getError().getPtr();
            std::string path = e.file ? scratch.file(e.file) : (m_host.savedFile[0] == '/' ? m_host.savedFile : scratch.file(m_host.savedFile));
            ASSERT_TRUE(std::filesystem::exists(path)) << "expected " << path;
            e.check(m_host, path);
        }
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    }

    // Reloading builds every program again under its key (the new one is made before the old one is deleted, so a
    // rebuilt program never has the old address).
    Action reload = Action_ReloadShaders;
    m_host.scene->handleAction(reload, *m_window);
    for (size_t i = 0; i < keys.size(); i++)
    {
        GLContext::Program* now = GLContext::getProgram(keys[i].c_str());
        EXPECT_NE(nullptr, now) << keys[i];
        EXPECT_NE(before[i], now) << "expected " << keys[i] << " built again";
    }
    CapturedFrame f = renderIntoWindow();
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    c.checkFrame(m_host, f);
}

TEST_P(SceneInterfaceTest, OverlaySlotsAddAndRemoveExactlyTheirControls)
{
    const SceneCase& c = GetParam();
    CommonControls controls;
    // A host's own controls, which the scene's slots must leave alone; a host button on g_sceneAction too would be
    // removed with the scene's, so the host's toggle has a target of its own.
    bool hostFlag = false;
    F32 hostValue = 0.5f;
    controls.addToggle(&hostFlag, "", "Host toggle");
    controls.addSlider(&hostValue, 0.0f, 1.0f, false, "", "", "host = %f");

    auto expectSceneControls = [&](S32 knob)
    {
        SCOPED_TRACE(testing::Message() << "knob " << knob + 1);
        const Array<CommonControls::Toggle*>& toggles = controls.getToggles();
        const Array<CommonControls::Slider*>& sliders = controls.getSliders();
        ASSERT_EQ((S32)c.toggles.size() + 1, toggles.getSize());
        ASSERT_EQ(5, sliders.getSize()) << "expected the host's slider and one knob's four";
        EXPECT_EQ(&hostFlag, toggles[0]->boolTarget);
        EXPECT_EQ(&hostValue, sliders[0]->floatTarget);
        for (size_t i = 0; i < c.toggles.size(); i++)
        {
            const CommonControls::Toggle* t = toggles[(S32)i + 1];
            EXPECT_STREQ(c.toggles[i].title, t->title.getPtr());
            EXPECT_EQ(c.toggles[i].isButton, t->isButton) << c.toggles[i].title;
            EXPECT_EQ(nullptr, t->key) << c.toggles[i].title;
            if (c.toggles[i].isButton)
            {
                EXPECT_EQ(&g_sceneAction, t->enumTarget) << c.toggles[i].title;
                EXPECT_EQ(c.toggles[i].value, t->enumValue) << c.toggles[i].title;
            }
            else
            {
                EXPECT_EQ(m_host.showVolume, t->boolTarget) << c.toggles[i].title;
                EXPECT_EQ(&g_sceneGuiDirty, t->dirtyNotify) << c.toggles[i].title;
            }
        }
        static const char comp[4] = {'x', 'y', 'z', 'w'};
        bool integer = (m_host.intKnob && knob == 8);
        for (S32 j = 0; j < 4; j++)
        {
            const CommonControls::Slider* s = sliders[j + 1];
            std::string caption = std::string("Knob") + std::to_string(knob + 1) + "." + comp[j] + (integer ? " = %d" : " = %f");
            EXPECT_STREQ(caption.c_str(), s->format.getPtr());
            EXPECT_EQ(j > 0, s->stackWithPrevious) << caption << ": the four share one column";
            EXPECT_FALSE(s->isExponential) << caption;
            EXPECT_EQ(nullptr, s->increaseKey) << caption;
            EXPECT_EQ(nullptr, s->decreaseKey) << caption;
            if (integer)
            {
                static const F32 maxima[4] = {10, 120, 10, 10};
                EXPECT_EQ(&(*m_host.intKnob)[j], s->intTarget) << caption;
                EXPECT_EQ(0.0f, s->min) << caption;
                EXPECT_EQ(maxima[j], s->max) << caption;
                EXPECT_EQ(0.0f, s->speed) << caption;
            }
            else
            {
                EXPECT_EQ(&m_host.knobs[knob][j], s->floatTarget) << caption;
                EXPECT_EQ(c.ranges[knob][0], s->min) << caption;
                EXPECT_EQ(c.ranges[knob][1], s->max) << caption;
                EXPECT_EQ(0.25f, s->speed) << caption;
            }
        }
    };

    for (S32 knob = 0; knob < 10; knob++)
    {
        g_selectedKnob = knob;
        if (knob == 0)
            m_host.scene->addGUI(*m_window, controls);
        else
            m_host.scene->updateGUI(*m_window, controls);
        expectSceneControls(knob);
        m_host.scene->updateGUI(*m_window, controls);      // twice: still one set
        expectSceneControls(knob);
    }

    // The sliders of a knob that is no longer the selected one go too.
    g_selectedKnob = 2;
    m_host.scene->updateGUI(*m_window, controls);
    g_selectedKnob = 7;
    m_host.scene->removeGUI(*m_window, controls);
    ASSERT_EQ(1, controls.getToggles().getSize());
    ASSERT_EQ(1, controls.getSliders().getSize());
    EXPECT_EQ(&hostFlag, controls.getToggles()[0]->boolTarget);
    EXPECT_EQ(&hostValue, controls.getSliders()[0]->floatTarget);

    if (!m_host.showVolume)
        return;
    // The ray march's toggle shows the volume's seven sliders at the next update and flags the change.
    g_selectedKnob = 0;
    m_host.scene->addGUI(*m_window, controls);
    g_sceneGuiDirty = false;
    controls.getToggles()[1]->activate();
    EXPECT_TRUE(*m_host.showVolume);
    EXPECT_TRUE(g_sceneGuiDirty);
    m_host.scene->updateGUI(*m_window, controls);
    const Array<CommonControls::Slider*>& sliders = controls.getSliders();
    ASSERT_EQ(1 + 4 + 7, sliders.getSize());
    auto* march = static_cast<RayMarchScene*>(m_host.scene.get());
    struct Volume { const char* caption; const void* target; F32 min, max, speed; bool stacked; };
    const Volume volume[7] = {
        {"Vol.x = %f", &march->m_volumeStart.x, -30, 30, 0.25f, false}, {"Vol.y = %f", &march->m_volumeStart.y, -30, 30, 0.25f, true},
        {"Vol.z = %f", &march->m_volumeStart.z, -30, 30, 0.25f, true}, {"Cube length = %f", &march->m_cubeLength, 0, 1, 0.25f, true},
        {"Vol size.x = %d", &march->m_volumeSize.x, 0, 500, 0.0f, false}, {"Vol size.y = %d", &march->m_volumeSize.y, 0, 500, 0.0f, true},
        {"Vol size.z = %d", &march->m_volumeSize.z, 0, 500, 0.0f, true},
    };
    for (S32 i = 0; i < 7; i++)
    {
        const CommonControls::Slider* s = sliders[5 + i];
        const void* target = s->floatTarget ? (const void*)s->floatTarget : (const void*)s->intTarget;
        EXPECT_STREQ(volume[i].caption, s->format.getPtr());
        EXPECT_EQ(volume[i].target, target) << volume[i].caption;
        EXPECT_EQ(volume[i].min, s->min) << volume[i].caption;
        EXPECT_EQ(volume[i].max, s->max) << volume[i].caption;
        EXPECT_EQ(volume[i].speed, s->speed) << volume[i].caption;
        EXPECT_EQ(volume[i].stacked, s->stackWithPrevious) << volume[i].caption;
    }
    m_host.scene->removeGUI(*m_window, controls);
    EXPECT_EQ(1, controls.getToggles().getSize());
    EXPECT_EQ(1, controls.getSliders().getSize());
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneInterfaceTest, testing::ValuesIn(sceneCases()), caseName);

} // namespace FW
