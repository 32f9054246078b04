// demo/AppTest.cpp: the application shell hosting a scene of its own, in a real window (run under xvfb-run).
#include "demo/App.hpp"
#include "platform/Process.hpp"
#include "scenes/core/TexturePool.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace FW;

namespace
{

// Counts its frames and paints the framebuffer one colour.
class CountingScene : public Scene
{
public:
    void render(Window&, const CameraControls&) override
    {
        m_frames++;
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void handleAction(Action&, Window&) override {}
    void addGUI(Window& w, CommonControls& c) override { updateGUI(w, c); }
    void updateGUI(Window& w, CommonControls& c) override
    {
        removeGUI(w, c);
        addKnobSliders(c, m_knobs, m_ranges);
    }
    void removeGUI(Window&, CommonControls& c) override { removeKnobSliders(c, m_knobs); }

    CountingScene()
    {
        for (auto& r : m_ranges)
        {
            r[0] = Vec4f(-1.0f);
            r[1] = Vec4f(1.0f);
        }
    }

    int   m_frames = 0;
    Vec4f m_knobs[10] = {};
    Vec4f m_ranges[10][2];
};

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!platform::hasDisplay())
        {
            const char* ci = getenv("CI");
            if (ci && strcmp(ci, "true") == 0)
                FAIL() << "no X display in CI (run under xvfb-run)";
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        }
    }
};

Window::Event makeEvent(Window& window, S32 type, const char* key = "")
{
    Window::Event ev;
    ev.type = type;
    ev.key = key;
    ev.window = &window;
    return ev;
}

} // namespace

TEST_F(AppTest, ConstructionSetsUpWindowOverlayAndCamera)
{
    App* app = new App(false);
    EXPECT_STREQ(app->m_window.getTitle().getPtr(), "Demo Project");
    EXPECT_EQ(app->m_window.getNumListeners(), 3);
    EXPECT_TRUE(app->m_window.isFullScreen());
    EXPECT_TRUE(app->m_commonCtrl.getShowFPS());
    EXPECT_FALSE(app->m_commonCtrl.getShowControls());
    EXPECT_STREQ(app->m_commonCtrl.getStatePrefix().getPtr(), "Halvorine by Quenzo");
    EXPECT_TRUE(app->m_cameraCtrl.m_keepAligned);
    EXPECT_EQ(app->m_cameraCtrl.m_far, 200.0f);
    EXPECT_TRUE(app->m_followPath);
    EXPECT_FALSE(app->m_renderPath);
    EXPECT_NE(g_texturePool, nullptr);
    EXPECT_EQ(g_selectedKnob, 0);
    EXPECT_TRUE(app->handleEvent(makeEvent(app->m_window, Window::EventType_Close)));
}

TEST_F(AppTest, PaintsRenderTheSceneAndKeysReachTheOverlay)
{
    App* app = new App(false);
    CountingScene scene;
    app->m_currentScene = &scene;
    app->m_sceneTabs.push_back({&scene, "Counting"});

    EXPECT_FALSE(app->handleEvent(makeEvent(app->m_window, Window::EventType_Paint)));
    EXPECT_EQ(scene.m_frames, 1);
    EXPECT_TRUE(app->m_window.isVisible());
    EXPECT_FALSE(app->handleEvent(makeEvent(app->m_window, Window::EventType_Mouse)));
    EXPECT_EQ(scene.m_frames, 1) << "only paints render";

    // Keys go through the window's listener chain: the overlay's buttons and toggles react.
    app->m_window.postEvent(makeEvent(app->m_window, Window::EventType_KeyDown, "Enter"));
    app->m_window.postEvent(makeEvent(app->m_window, Window::EventType_KeyUp, "Enter"));
    EXPECT_EQ(app->m_action, Action_ReloadShaders);
    EXPECT_FALSE(app->m_showSceneTabs);
    app->m_window.postEvent(makeEvent(app->m_window, Window::EventType_KeyDown, "U+0051"));
    app->m_window.postEvent(makeEvent(app->m_window, Window::EventType_KeyUp, "U+0051"));
    EXPECT_TRUE(app->m_showSceneTabs);

    // With the tabs and the camera path on, a frame still draws without a GL error (checkErrors is fatal).
    app->m_renderPath = true;
    app->handleEvent(makeEvent(app->m_window, Window::EventType_Paint));
    EXPECT_EQ(scene.m_frames, 2);

    // The scene's knob GUI: twice in a row still leaves one set of sliders.
    scene.updateGUI(app->m_window, app->m_commonCtrl);
    scene.updateGUI(app->m_window, app->m_commonCtrl);
    scene.removeGUI(app->m_window, app->m_commonCtrl);

    app->m_sceneTabs.clear();
    EXPECT_TRUE(app->handleEvent(makeEvent(app->m_window, Window::EventType_Close)));
}

TEST_F(AppTest, MusicThatCannotBeLoadedIsNamed)
{
    // From a directory without the content, the start-up stops at the music file and names it.
    TempDir empty("apptest_nomusic");
    EXPECT_EXIT({
        stdoutToStderr();
        std::filesystem::current_path(empty.dir());
        new App(true);
    }, testing::ExitedWithCode(1), "^coult not load mp3: assets/epic_dubstep\\.ogg\n$");
}

// Every tab's quad has its own colour: the labels, drawn after all quads, leave their program bound.
TEST_F(AppTest, SceneTabsEachShowTheirColour)
{
    App* app = new App(false);
    CountingScene first, second;
    app->m_sceneTabs.push_back({&first, "First"});
    app->m_sceneTabs.push_back({&second, "Second"});
    app->handleEvent(makeEvent(app->m_window, Window::EventType_Paint));

    GLContext* gl = app->m_window.getGL();
    Vec2i size = app->m_window.getSize();
    ASSERT_GT(size.x, 0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    app->drawSceneTabs(gl);
    glFinish();
    // Three quarters across each tab, half-way up the strip: clear of the labels near the tabs' left edges.
    const U32 expected[2] = {0xFF26F7F3u, 0xFF021EC5u};
    for (S32 i = 0; i < 2; i++)
    {
        U32 pixel = 0;
        glReadPixels(size.x * (4 * i + 3) / 8, 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
        for (S32 c = 0; c < 3; c++)
        {
            S32 want = (S32)((expected[i] >> (8 * c)) & 0xFF), got = (S32)((pixel >> (8 * c)) & 0xFF);
            EXPECT_NEAR(want, got, 2) << "tab " << i << " channel " << c << ": expected 0x" << std::hex << expected[i]
                                      << ", got 0x" << pixel;
        }
    }
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

    app->m_sceneTabs.clear();
    EXPECT_TRUE(app->handleEvent(makeEvent(app->m_window, Window::EventType_Close)));
}
