// demo/AppControlsTest.cpp: the application's authoring aids as a user drives them: keys and clicks sent through the
// X server to the demo's window (run under xvfb-run), and what they did read back from the frame, the overlay, the
// camera and the saved file.
#include "demo/App.hpp"
#include "base/Error.hpp"
#include "demo/CameraPath.hpp"
#include "demo/SyncTrack.hpp"
#include "geometry/GpuBvh.hpp"
#include "gpu/GLContext.hpp"
#include "platform/FileSystem.hpp"
#include "platform/WindowSystem.hpp"
#include "scenes/compute/DynamicMesh.hpp"
#include "scenes/compute/ParticleSystem.hpp"
#include "scenes/core/KnobScene.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/ScreenQuad.hpp"
#include "support/Display.hpp"
#include "support/TempDir.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include "io/SaveFaults.hpp"
#include <X11/Xlib.h>      // after gtest: Xlib's macros (None, Bool, True)
#include <X11/keysym.h>
#include "support/XClient.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace FW;

namespace
{

const char* const VertexShader =
    "#version 430\n"
    "layout(location = 0) in vec4 posAttrib;\n"
    "void main() { gl_Position = posAttrib; }\n";

// A fragment shader that writes colour, an expression over the knobs knob1 to knob3.
std::string fragmentShader(const std::string& colour)
{
    return "#version 430\n"
           "uniform vec4 knob1;\nuniform vec4 knob2;\nuniform vec4 knob3;\n"
           "layout(location = 0) out vec4 fragColor;\n"
           "void main() { fragColor = " + colour + "; }\n";
}

const F32 KnobRanges[10][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}};

// A full-screen quad in the colour its fragment shader file gives; after each frame it reads the pixel at the
// window's centre, before the overlay draws.
class QuadScene : public KnobScene
{
public:
    QuadScene(GLContext* gl, const std::string& key, const std::string& fragmentFile, const std::string& vertexFile)
    :   KnobScene(KnobRanges), m_key(key), m_fragmentFile(fragmentFile), m_vertexFile(vertexFile)
    {
        loadShaders(gl);
    }

    void loadShaders(GLContext* gl) override
    {
        loadShaderProgram(gl, m_vertexFile, m_fragmentFile, m_key);
    }

    void render(FW::Window& window, const CameraControls&) override
    {
        GLContext* gl = window.getGL();
        GLContext::Program* prog = GLContext::getProgram(m_key.c_str());
        prog->use();
        setKnobUniforms(prog, m_knobs);
        glDisable(GL_DEPTH_TEST);
        drawScreenQuad(gl, prog->getAttribLoc("posAttrib"), -1);
        glUseProgram(0);
        Vec2i size = window.getSize();
        U8 rgba[4] = {};
        glReadPixels(size.x / 2, size.y / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        m_pixel = Vec4i(rgba[0], rgba[1], rgba[2], rgba[3]);
        m_frames++;
    }

    std::string m_key, m_fragmentFile, m_vertexFile;
    Vec4i       m_pixel;
    S32         m_frames = 0;
};

// Whether the overlay holds a slider with that caption aimed at target (any target when null).
bool hasSlider(const CommonControls& controls, const char* caption, const F32* target = nullptr)
{
    for (const CommonControls::Slider* s : controls.getSliders())
        if (s->format == caption && (!target || s->floatTarget == target))
            return true;
    return false;
}

// The sliders aimed at a knob of the scene.
S32 slidersOf(const CommonControls& controls, const KnobScene& scene)
{
    S32 n = 0;
    for (const CommonControls::Slider* s : controls.getSliders())
        n += (s->floatTarget >= &scene.m_knobs[0].x && s->floatTarget <= &scene.m_knobs[9].w);
    return n;
}

bool hasMessage(const CommonControls& controls, const std::string& text)
{
    for (const CommonControls::Message& m : controls.getMessages())
        if (std::string(m.text.getPtr()).find(text) != std::string::npos)
            return true;
    return false;
}

// The overlay's messages, top to bottom.
std::string messages(const CommonControls& controls)
{
    std::string all;
    for (S32 i = controls.getMessages().getSize(); i-- > 0;)
        all += std::string(controls.getMessages()[i].text.getPtr()) + "\n";
    return all;
}

} // namespace

//------------------------------------------------------------------------
// The application without the demo's content, hosting a quad scene, its window shown with the keyboard focus, and a
// second connection to the X server that sends it keys and clicks. Runs in a directory of its own (the state slots).

class AppControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Before the display check: a skipped case still runs TearDown, which goes back here.
        m_oldDir = std::filesystem::current_path();
        FW_REQUIRE_DISPLAY();
        std::filesystem::current_path(m_dir.dir());
        m_dir.write("quad.vert", VertexShader);
        m_dir.write("quad.frag", fragmentShader("vec4(1.0, 0.0, 0.0, 1.0)"));
        g_selectedKnob = 0;

        m_app = new App(false);
        m_scene = new QuadScene(m_app->m_window.getGL(), "quad_test", m_dir.path("quad.frag"), m_dir.path("quad.vert"));
        m_app->m_currentScene = m_scene;
        m_app->m_sceneTabs.push_back({m_scene, "Quad"});
        m_app->m_window.realize();
        m_target = test::xWindowOf(m_app->m_window.getNative());
        ASSERT_NE(m_target, 0u) << "expected an X11 window, driver " << platform::getVideoDriver();
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);

        // SDL gives key events to the window with the keyboard focus; ask for it until the window has it.
        for (int i = 0; i < 300 && !m_focused; i++)
        {
            if (i % 10 == 0)
            {
                XErrorHandler old = XSetErrorHandler(test::ignoreXErrors);
                XSetInputFocus(m_x, m_target, RevertToParent, CurrentTime);
                XSync(m_x, False);
                XSetErrorHandler(old);
            }
            pump();
            SDL_Delay(10);
        }
        ASSERT_TRUE(m_focused) << "the window never got the keyboard focus";
        SDL_Delay(20);      // SDL drops a click that comes within 10 ms of a focus change
        frames(3);
    }

    void TearDown() override
    {
        // The program cache outlives the context: drop the programs before it goes.
        GLContext::setProgram("quad_test", nullptr);
        GLContext::setProgram("quad_other", nullptr);
        for (const std::string& key : m_showKeys)
            GLContext::setProgram(key.c_str(), nullptr);
        if (m_app)
        {
            delete m_app->m_dynamicMesh;
            delete m_app->m_textParticles;
            delete m_app->m_vectorFieldParticles;
            m_app->m_sceneTabs.clear();
            delete m_app->m_cameraPath;
            delete m_app;
        }
        delete m_scene;
        delete m_other;
        if (m_syncDevice)
            destroySyncDevice(m_syncDevice);
        if (m_x)
            XCloseDisplay(m_x);
        std::filesystem::current_path(m_oldDir);
    }

    // Hands the window its native events, then paints one frame, as the message loop does.
    void pump(void)
    {
        platform::NativeEvent ev;
        while (platform::pollEvent(ev))
        {
            m_focused |= (ev.type == platform::NativeEvent_FocusGained && ev.windowId == m_app->m_window.getId());
            if (FW::Window* w = FW::Window::findWindow(ev.windowId))
                w->handleNativeEvent(ev);
        }
        m_app->m_window.repaintNow();
    }

    void frames(int n)
    {
        for (int i = 0; i < n; i++)
            pump();
    }

    // Pumps until the condition holds, for at most five seconds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        return test::pumpUntil([&] { pump(); }, done, 5000);
    }

    void sendKey(KeySym sym, bool press, unsigned int state = 0)
    {
        m_time += 50;
        test::sendXKey(m_x, m_target, sym, press, state, m_time);
        XSync(m_x, False);     // the server has passed the event on before the frames that should see it
    }

    // A key pressed and released, and the frames that follow it.
    void press(KeySym sym)
    {
        sendKey(sym, true);
        sendKey(sym, false);
        frames(3);
    }

    // Moves the real pointer to a window pixel (y down).
    void movePointer(const Vec2i& p)
    {
        XWarpPointer(m_x, None, m_target, 0, 0, 0, 0, p.x, p.y);
        XSync(m_x, False);     // the server has passed the event on before the frames that should see it
        frames(3);
    }

    void sendButton(bool press, const Vec2i& p)
    {
        m_time += 50;
        test::sendXButton(m_x, m_target, Button1, press, p.x, p.y, press ? 0 : Button1Mask, m_time);
        XSync(m_x, False);     // the server has passed the event on before the frames that should see it
        frames(3);
    }

    void click(const Vec2i& p)
    {
        movePointer(p);
        sendButton(true, p);
        sendButton(false, p);
    }

    // A window pixel (y down) of an overlay point (y up).
    Vec2i toWindow(const Vec2f& overlay) const
    {
        return Vec2i((S32)overlay.x, m_app->m_window.getSize().y - 1 - (S32)overlay.y);
    }

    // Clicks the overlay's toggle or button with that title, with the controls shown.
    void clickControl(const char* title)
    {
        if (!m_app->m_commonCtrl.getShowControls())
            press(XK_F10);
        for (const CommonControls::Toggle* t : m_app->m_commonCtrl.getToggles())
            if (t->title == title)
            {
                click(toWindow(t->pos + t->size * 0.5f));
                return;
            }
        ADD_FAILURE() << "no control titled " << title;
    }

    // Whether the fly camera is at the position.
    bool cameraAt(const Vec3f& p) const
    {
        return length(cameraPosition() - p) < 1e-4f;
    }
    Vec3f cameraPosition(void) const
    {
        return m_app->m_cameraCtrl.getCameraToWorld().getCol(3).getXYZ();
    }

    // The show's dynamic mesh, greeting and vector-field particles (with no box to collide with) in a copy of the
    // repository's shader tree (links to its files), the files the tests edit made real copies.
    void makeShow(void)
    {
        namespace fs = std::filesystem;
        const char* source = std::getenv("FW_SOURCE_DIR");
        fs::path repo = source ? fs::path(source) : m_oldDir;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(repo / "shaders"))
        {
            fs::path rel = fs::relative(e.path(), repo);
            if (e.is_directory())
                fs::create_directories(rel);
            else if (rel != SceneFile && rel != ParticleFile && rel != ColorFile)
                fs::create_symlink(e.path(), rel);
        }
        for (const char* file : { SceneFile, ParticleFile, ColorFile })
            fs::copy_file(repo / file, file);

        GLContext* gl = m_app->m_window.getGL();
        m_app->m_dynamicMesh = new DynamicMesh(gl, Vec4f(-10.0f, -10.0f, -10.0f, 0.3125f), SceneFile);
        m_app->m_textParticles = new ParticleSystem(gl, GpuBvhBuffers(), ParticleFile, 64, Vec4f(0.0f));
        m_app->m_vectorFieldParticles = new ParticleSystem(gl, GpuBvhBuffers(), VectorFieldFile,
                                                           m_app->m_dynamicMesh->m_vertexBuffer);
        const DynamicMesh& mesh = *m_app->m_dynamicMesh;
        const ParticleSystem& particles = *m_app->m_textParticles;
        m_showKeys = { mesh.m_sceneFile, mesh.m_countProgram, mesh.m_renderProgram, particles.m_updateProgram,
                       particles.m_transformProgram, particles.m_renderProgram, ParticleSystem::ColorProgram,
                       VectorFieldFile, "", "shaders/compute/prefix_scan.glsl",
                       "shaders/compute/prefix_block_add.glsl" };
    }

    static constexpr const char* SceneFile    = "shaders/tetrahedra_march/scene.glsl";
    static constexpr const char* ParticleFile = "shaders/shading_comparison/move_lights.glsl";
    static constexpr const char* ColorFile    = "shaders/shading_comparison/particle_color.glsl";  // both systems'
    static constexpr const char* VectorFieldFile = "shaders/shading_comparison/move_lights_vec_field.glsl";

    TempDir     m_dir { "appcontrols" };
    std::vector<std::string> m_showKeys;    // programs of makeShow, dropped at the end
    std::filesystem::path m_oldDir;
    App*        m_app       = nullptr;
    QuadScene*  m_scene     = nullptr;
    QuadScene*  m_other     = nullptr;
    SyncDevice* m_syncDevice = nullptr;
    Display*    m_x         = nullptr;
    ::Window    m_target    = 0;
    bool        m_focused   = false;
    Time        m_time      = 1000;
};

//------------------------------------------------------------------------

TEST_F(AppControlsTest, EnterAndTheButtonReloadTheShadersAndABrokenOneKeepsTheRunningProgram)
{
    EXPECT_EQ(Vec4i(255, 0, 0, 255), m_scene->m_pixel);

    // The edited shader reads a knob the first one did not have.
    m_scene->m_knobs[1] = Vec4f(0.0f, 0.0f, 1.0f, 1.0f);
    m_dir.write("quad.frag", fragmentShader("knob2"));
    sendKey(XK_Return, true);
    sendKey(XK_Return, false);
    EXPECT_TRUE(pumpUntil([&] { return m_scene->m_pixel == Vec4i(0, 0, 255, 255); }))
        << "expected the reloaded program's knob2 in the frame, got " << m_scene->m_pixel.x << " " << m_scene->m_pixel.y
        << " " << m_scene->m_pixel.z;
    EXPECT_EQ(Action_None, m_app->m_action);

    // A shader that no longer compiles: the running program stays, the compiler's text is in the messages.
    m_dir.write("quad.frag", fragmentShader("knob2 +* 1.0"));
    testing::internal::CaptureStdout();
    press(XK_Return);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_NE(std::string::npos, out.find("Could not compile shader quad_test:\n")) << out;
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Could not compile shader quad_test:"));
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "quad.frag:6")) << "expected the compiler's line in the messages:\n"
                                                                 << messages(m_app->m_commonCtrl);
    frames(2);
    EXPECT_EQ(Vec4i(0, 0, 255, 255), m_scene->m_pixel) << "expected the running program kept";

    // A file that cannot be read is a failed reload too.
    std::filesystem::rename(m_dir.path("quad.frag"), m_dir.path("quad.frag.away"));
    testing::internal::CaptureStdout();
    press(XK_Return);
    out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_NE(std::string::npos, out.find("Could not compile shader quad_test:\nCannot open file")) << out;
    EXPECT_EQ(Vec4i(0, 0, 255, 255), m_scene->m_pixel);

    // Mended, through the overlay's button.
    m_dir.write("quad.frag", fragmentShader("vec4(0.0, 1.0, 0.0, 1.0)"));
    clickControl("Reload shaders (ENTER)");
    EXPECT_TRUE(pumpUntil([&] { return m_scene->m_pixel == Vec4i(0, 255, 0, 255); }));
}

// Enter reaches the programs the show runs beside its scene: the dynamic mesh's (the cloth's scene.glsl) and the
// particles'. A broken file keeps every running program and names itself in the messages and on the console; the
// mended one is built, and the mesh takes its new shape.
TEST_F(AppControlsTest, EnterRebuildsTheDynamicMeshAndTheParticlesAndSaysSo)
{
    makeShow();
    GLContext* gl = m_app->m_window.getGL();
    DynamicMesh& mesh = *m_app->m_dynamicMesh;
    auto program = [](const std::string& key) { return GLContext::getProgram(key.c_str()); };
    S32 sheet = mesh.update(gl);
    ASSERT_GT(sheet, 0) << "expected the flat sheet of the shipped scene";
    GLContext::Program* meshProgram = program(SceneFile);
    GLContext::Program* particleProgram = program(ParticleFile);
    GLContext::Program* forwardProgram = program("quad_test");

    // A typo in each file the demo maker edits: nothing is rebuilt from them, the scene's own program is.
    std::string particleText = m_dir.read(ParticleFile), colorText = m_dir.read(ColorFile);
    std::ofstream(SceneFile, std::ios::app) << "float broken() { return nothing; }\n";
    std::ofstream(ParticleFile, std::ios::app) << "void alsoBroken() { this is not glsl; }\n";
    std::ofstream(ColorFile, std::ios::app) << "void brokenToo() { this is not glsl; }\n";
    testing::internal::CaptureStdout();
    press(XK_Return);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(hasError()) << getError().getPtr();
    for (const std::string& key : { std::string(SceneFile), mesh.m_countProgram, std::string(ParticleFile) })
    {
        EXPECT_NE(std::string::npos, out.find("Could not compile shader " + key + ":\n")) << out;
        EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Could not compile shader " + key + ":")) << messages(m_app->m_commonCtrl);
    }
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, std::string(SceneFile) + ":")) << "expected the file's line named:\n"
                                                                                << messages(m_app->m_commonCtrl);
    std::string all = messages(m_app->m_commonCtrl);
    std::string shared = std::string("Could not compile shader ") + ParticleSystem::ColorProgram + ":";
    EXPECT_NE(std::string::npos, all.find(shared)) << all;
    EXPECT_EQ(all.find(shared), all.rfind(shared)) << "expected the systems' shared program told once:\n" << all;
    EXPECT_FALSE(hasMessage(m_app->m_commonCtrl, "Reloaded shaders"));
    EXPECT_EQ(meshProgram, program(SceneFile)) << "expected the running program kept";
    EXPECT_EQ(particleProgram, program(ParticleFile));
    EXPECT_NE(forwardProgram, program("quad_test"));
    EXPECT_EQ(sheet, mesh.update(gl));

    // Mended: the sheet gives way to a ball, and one message replaces the failures.
    std::ofstream(SceneFile, std::ios::trunc) << "float sceneDistance(vec3 p) { return length(p) - 3.0; }\n";
    m_dir.write(ParticleFile, particleText);
    m_dir.write(ColorFile, colorText);
    press(XK_Return);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Reloaded shaders")) << messages(m_app->m_commonCtrl);
    EXPECT_FALSE(hasMessage(m_app->m_commonCtrl, "Could not compile")) << messages(m_app->m_commonCtrl);
    EXPECT_NE(meshProgram, program(SceneFile));
    EXPECT_NE(particleProgram, program(ParticleFile));
    S32 ball = mesh.update(gl);
    EXPECT_GT(ball, 0);
    EXPECT_NE(sheet, ball) << "expected the mended scene's ball, not the sheet";
}

TEST_F(AppControlsTest, DigitKeysSelectTheKnobWhoseSlidersDriveItsUniformAndStillLoadAndSaveStateSlots)
{
    // The knob's x in the red channel.
    m_dir.write("quad.frag", fragmentShader("vec4(knob3.x, 0.0, 0.0, 1.0)"));
    press(XK_Return);
    EXPECT_TRUE(hasSlider(m_app->m_commonCtrl, "Knob1.x = %f", &m_scene->m_knobs[0].x)) << "the current scene's controls";
    EXPECT_EQ(4, slidersOf(m_app->m_commonCtrl, *m_scene));

    // Alt+3 saves state slot 3 and selects knob 3.
    m_app->m_cameraCtrl.m_position = Vec3f(1.0f, 2.0f, 3.0f);
    sendKey(XK_Alt_L, true);
    sendKey(XK_3, true, Mod1Mask);
    sendKey(XK_3, false, Mod1Mask);
    sendKey(XK_Alt_L, false, Mod1Mask);
    frames(3);
    EXPECT_TRUE(std::filesystem::exists("Halvorine by Quenzo003.dat"));
    EXPECT_EQ(2, g_selectedKnob);
    EXPECT_TRUE(hasSlider(m_app->m_commonCtrl, "Knob3.x = %f", &m_scene->m_knobs[2].x));
    EXPECT_FALSE(hasSlider(m_app->m_commonCtrl, "Knob1.x = %f"));
    EXPECT_EQ(4, slidersOf(m_app->m_commonCtrl, *m_scene));

    // Dragging the knob's x slider up moves the knob, and the frame shows it.
    press(XK_F10);
    const CommonControls::Slider* slider = nullptr;
    for (const CommonControls::Slider* s : m_app->m_commonCtrl.getSliders())
        if (s->floatTarget == &m_scene->m_knobs[2].x)
            slider = s;
    ASSERT_NE(nullptr, slider);
    Vec2i knob = toWindow(slider->knobPos + slider->knobSize * 0.5f);
    movePointer(knob);
    sendButton(true, knob);
    for (S32 dy = 20; dy <= 200; dy += 20)
        movePointer(knob - Vec2i(0, dy));
    sendButton(false, knob - Vec2i(0, 200));
    frames(2);
    F32 value = m_scene->m_knobs[2].x;
    EXPECT_GT(value, 0.05f) << "expected the drag to raise the slider";
    EXPECT_NEAR(value * 255.0f, (F32)m_scene->m_pixel.x, 1.0f) << "expected the knob's value in knob3.x";

    // The digit without Alt loads the slot back; the knob stays where the slider left it.
    m_app->m_cameraCtrl.m_position = Vec3f(0.0f);
    press(XK_3);
    EXPECT_EQ(Vec3f(1.0f, 2.0f, 3.0f), m_app->m_cameraCtrl.m_position);
    EXPECT_EQ(value, m_scene->m_knobs[2].x);
    press(XK_9);
    EXPECT_EQ(8, g_selectedKnob);
    EXPECT_TRUE(hasSlider(m_app->m_commonCtrl, "Knob9.w = %f", &m_scene->m_knobs[8].w));
    EXPECT_EQ(4, slidersOf(m_app->m_commonCtrl, *m_scene));
}

TEST_F(AppControlsTest, CameraPointsAreAddedRemovedAndSavedAndTheCameraLeavesThePathAndComesBack)
{
    // A four-point path, followed at the start of an empty timeline: the camera sits on its first point.
    std::string file = m_dir.path("cam_path.txt");
    {
        CameraPath path;
        for (S32 i = 0; i < 4; i++)
        {
            Mat4f m;
            m.setCol(3, Vec4f(10.0f + (F32)i, 5.0f, -3.0f, 1.0f));
            path.addPoint(m);
        }
        path.save(file);
        ASSERT_FALSE(hasError()) << getError().getPtr();
    }
    m_app->m_cameraPath = new CameraPath(file);
    m_app->m_cameraPathFile = file;
    m_syncDevice = createSyncDevice(m_dir.path("none").c_str());
    for (S32 i = 0; i < Track_Count; i++)
        m_app->m_tracks[i] = getSyncTrack(m_syncDevice, getDemoTrackName(i));
    m_app->m_syncDevice = m_syncDevice;
    const Vec3f onPath(10.0f, 5.0f, -3.0f);
    frames(2);
    EXPECT_TRUE(cameraAt(onPath));

    // Off the path: the camera flies (W held) and stays where it went.
    clickControl("Follow path");
    EXPECT_FALSE(m_app->m_followPath);
    sendKey(XK_w, true);
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400))
        pump();
    sendKey(XK_w, false);
    frames(3);
    Vec3f flown = cameraPosition();
    EXPECT_GT(length(flown - onPath), 1e-3f) << "expected the camera to fly off the path";
    frames(3);
    EXPECT_EQ(flown, cameraPosition());

    // Space adds the camera as a point, Delete removes the last, and the button saves the path where it came from.
    press(XK_space);
    press(XK_space);
    press(XK_Delete);
    ASSERT_EQ(5, m_app->m_cameraPath->getNumPoints());
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Camera path: 5 points left")) << messages(m_app->m_commonCtrl);
    clickControl("Save cam points");
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Saved camera path to '" + file + "'"));
    {
        CameraPath saved(file);
        ASSERT_FALSE(hasError()) << getError().getPtr();
        ASSERT_EQ(5, saved.getNumPoints());
        for (S32 c = 0; c < 3; c++)
            EXPECT_NEAR(flown[c], saved.m_positions[4][c], 1e-4f * (1.0f + std::abs(flown[c])));
        EXPECT_EQ(Vec3f(13.0f, 5.0f, -3.0f), saved.m_positions[3]);
    }
    std::string before = m_dir.read("cam_path.txt");

    // A save that fails on the disk says so and keeps the file as it was.
    press(XK_space);
    test::withFullDisk(10, [&] { clickControl("Save cam points"); });
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, file)) << "expected the failed save named in the messages";
    EXPECT_FALSE(hasMessage(m_app->m_commonCtrl, "Saved camera path")) << "expected it to replace the last save's message";
    EXPECT_EQ(before, m_dir.read("cam_path.txt"));

    // Down to two points: never evaluated, not saved (the start-up would refuse the file), drawn as nothing.
    for (S32 i = 0; i < 4; i++)
        press(XK_Delete);
    ASSERT_EQ(2, m_app->m_cameraPath->getNumPoints());
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Camera path: 2 points left"));
    EXPECT_FALSE(hasMessage(m_app->m_commonCtrl, "Camera path: 3 points left")) << "expected one count, the last";
    clickControl("Save cam points");
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "needs at least 4"));
    EXPECT_EQ(before, m_dir.read("cam_path.txt"));
    clickControl("Follow path");
    EXPECT_TRUE(m_app->m_followPath);
    clickControl("Render path");
    EXPECT_TRUE(m_app->m_renderPath);
    frames(3);
    EXPECT_EQ(flown, cameraPosition()) << "a path of two points is not followed";

    // Two more points make a segment again, and the camera is back on the path's start.
    press(XK_space);
    press(XK_space);
    frames(2);
    EXPECT_TRUE(cameraAt(onPath));
    clickControl("Render path");
    EXPECT_FALSE(m_app->m_renderPath);
}

// Any framework call may leave an error pending on the thread (the window's dispatch ends the process when one is
// still pending after an event, so the actions are called here as the application calls them): a save or a reload
// that works is judged by its own result, neither failing for that error nor clearing it.
TEST_F(AppControlsTest, AnErrorLeftByEarlierWorkFailsNeitherASaveNorAReload)
{
    std::string file = m_dir.path("cam_path.txt");
    m_app->m_cameraPath = new CameraPath;
    for (S32 i = 0; i < 4; i++)
        m_app->m_cameraPath->addPoint(Mat4f());
    m_app->m_cameraPathFile = file;

    setError("unrelated earlier error");
    EXPECT_TRUE(m_app->saveCameraPath());
    EXPECT_STREQ("unrelated earlier error", getError().getPtr());
    m_app->runAction(Action_SaveCameraPoints);
    EXPECT_STREQ("unrelated earlier error", clearError().getPtr());
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Saved camera path to '" + file + "'")) << messages(m_app->m_commonCtrl);
    EXPECT_EQ(4, CameraPath(file).getNumPoints());

    m_dir.write("quad.frag", fragmentShader("vec4(0.0, 1.0, 0.0, 1.0)"));
    setError("unrelated earlier error");
    m_app->runAction(Action_ReloadShaders);
    EXPECT_STREQ("unrelated earlier error", clearError().getPtr());
    EXPECT_TRUE(pumpUntil([&] { return m_scene->m_pixel == Vec4i(0, 255, 0, 255); })) << "expected the edit shown";
    EXPECT_TRUE(hasMessage(m_app->m_commonCtrl, "Reloaded shaders")) << messages(m_app->m_commonCtrl);
    EXPECT_FALSE(hasMessage(m_app->m_commonCtrl, "unrelated")) << messages(m_app->m_commonCtrl);
}

TEST_F(AppControlsTest, AClickOnATabMakesItsSceneCurrentAndHandsOverTheControls)
{
    Vec2i size = m_app->m_window.getSize();
    Vec2i firstTab(size.x / 4, size.y - 40), secondTab(size.x * 3 / 4, size.y - 40);

    // With the one tab of the start-up, a click changes nothing.
    press(XK_q);
    ASSERT_TRUE(m_app->m_showSceneTabs);
    click(secondTab);
    EXPECT_EQ(m_scene, m_app->m_currentScene);
    EXPECT_EQ(4, slidersOf(m_app->m_commonCtrl, *m_scene));

    m_dir.write("other.frag", fragmentShader("vec4(0.0, 0.0, 1.0, 1.0)"));
    m_other = new QuadScene(m_app->m_window.getGL(), "quad_other", m_dir.path("other.frag"), m_dir.path("quad.vert"));
    m_app->m_sceneTabs.push_back({m_other, "Other"});
    press(XK_2);
    click(secondTab);
    EXPECT_EQ(m_other, m_app->m_currentScene);
    EXPECT_EQ(0, slidersOf(m_app->m_commonCtrl, *m_scene));
    EXPECT_TRUE(hasSlider(m_app->m_commonCtrl, "Knob2.x = %f", &m_other->m_knobs[1].x)) << "the selected knob's";
    EXPECT_EQ(4, slidersOf(m_app->m_commonCtrl, *m_other));
    S32 shown = m_scene->m_frames;
    frames(3);
    EXPECT_EQ(shown, m_scene->m_frames);
    EXPECT_EQ(Vec4i(0, 0, 255, 255), m_other->m_pixel);

    // Above the strip, a click is no tab's; hidden, the strip takes no clicks.
    click(Vec2i(firstTab.x, size.y - 100));
    EXPECT_EQ(m_other, m_app->m_currentScene);
    press(XK_q);
    click(firstTab);
    EXPECT_EQ(m_other, m_app->m_currentScene);
    press(XK_q);
    click(firstTab);
    EXPECT_EQ(m_scene, m_app->m_currentScene);
    EXPECT_EQ(0, slidersOf(m_app->m_commonCtrl, *m_other));
    EXPECT_EQ(4, slidersOf(m_app->m_commonCtrl, *m_scene));
}
