// demo/AppTest.cpp: the application shell hosting a scene of its own, in a real window (run under xvfb-run).
#include "demo/App.hpp"
#include "base/Main.hpp"
#include "io/StateDump.hpp"
#include "scenes/core/TexturePool.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"
#include "support/Display.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <vector>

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
    void handleAction(Action& a, Window&) override { m_actions.push_back(a); }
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
    std::vector<Action> m_actions;
    Vec4f m_knobs[10] = {};
    Vec4f m_ranges[10][2];
};

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FW_REQUIRE_DISPLAY();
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

    // Keys go through the window's listener chain: the overlay's buttons and toggles react, and the application
    // carries out the button's action once.
    app->m_window.postEvent(makeEvent(app->m_window, Window::EventType_KeyDown, "Enter"));
    app->m_window.postEvent(makeEvent(app->m_window, Window::EventType_KeyUp, "Enter"));
    EXPECT_EQ(scene.m_actions, std::vector<Action>{Action_ReloadShaders});
    EXPECT_EQ(app->m_action, Action_None);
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

TEST_F(AppTest, StateFilesHoldTheCameraAndNothingOfTheApplication)
{
    App* app = new App(false);
    TempDir dir("apptest_state");
    String file = dir.fwPath("slot.dat");
    app->m_cameraCtrl.m_position = Vec3f(1.0f, 2.0f, 3.0f);
    ASSERT_TRUE(app->m_commonCtrl.saveState(file)) << app->m_commonCtrl.getMessages()[0].text.getPtr();
    app->m_cameraCtrl.m_position = Vec3f(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(app->m_commonCtrl.loadState(file)) << app->m_commonCtrl.getMessages()[0].text.getPtr();
    EXPECT_EQ(app->m_cameraCtrl.m_position, Vec3f(1.0f, 2.0f, 3.0f));

    // The application stores nothing, and leaves the dump's owners as it found them.
    StateDump d;
    d.pushOwner("Outer");
    app->writeState(d);
    app->readState(d);
    S32 v = 5;
    d.set(v, "after");
    d.popOwner();
    EXPECT_EQ(d.getNumEntries(), 1);
    EXPECT_NE(d.get("Outer::after"), nullptr) << "expected the owner stack balanced after the application's turn";
    EXPECT_TRUE(app->handleEvent(makeEvent(app->m_window, Window::EventType_Close)));
}

//------------------------------------------------------------------------
// Closing the window in the message loop: "Exiting..." is shown, the application goes and the loop ends.

namespace
{

// Every buffer swap of this binary passes here first, so that a test can look at each frame before it is shown.
std::function<void()> s_beforeSwap;

} // namespace

extern "C" void SDL_GL_SwapWindow(SDL_Window* window)
{
    using Swap = void (*)(SDL_Window*);
    static Swap real = (Swap)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (s_beforeSwap)
        s_beforeSwap();
    real(window);
}

namespace
{

App*            s_closingApp = nullptr;
CountingScene*  s_closingScene = nullptr;
std::vector<std::string> s_swaps;   // per swap after the close request: "message", "scene" or "other"

// In the middle band of the back buffer: the modal message is white text on black, a frame of the scene green.
std::string classifyBackBuffer(void)
{
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);
    S32 w = vp[2], h = 40;
    std::vector<U8> px((size_t)w * h * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, vp[3] / 2 - h / 2, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    S32 black = 0, white = 0, green = 0;
    for (size_t i = 0; i < px.size(); i += 4)
    {
        black += px[i] < 20 && px[i + 1] < 20 && px[i + 2] < 20;
        white += px[i] > 200 && px[i + 1] > 200 && px[i + 2] > 200;
        green += px[i] < 20 && px[i + 1] > 200 && px[i + 2] < 20;
    }
    S32 n = w * h;
    if (white > 50 && black > n / 2 && black + white + (n / 10) > n)
        return "message";
    return (green > n / 2) ? "scene" : "other";
}

// Asks for the window to close after three frames, as Escape on the overlay does; from then on every swap is looked at.
struct CloseAfterFrames : public Window::Listener
{
    int frames = 0;
    bool handleEvent(const Window::Event& ev) override
    {
        if (ev.type != Window::EventType_Paint || ++frames != 3)
            return false;
        ev.window->requestClose();
        s_beforeSwap = [] { s_swaps.push_back(classifyBackBuffer()); };
        return false;
    }
};

} // namespace

TEST_F(AppTest, ClosingTheWindowShowsExitingAndEndsTheLoop)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            S32 rc = runMain(0, nullptr, []
            {
                s_closingApp = new App(false);
                s_closingScene = new CountingScene;
                s_closingApp->m_currentScene = s_closingScene;
                static CloseAfterFrames closer;
                s_closingApp->m_window.addListener(&closer);
            });
            s_beforeSwap = nullptr;
            std::string swaps;
            for (const std::string& k : s_swaps)
                swaps += k + " ";
            // Frames may still come while the request travels; after the message, nothing.
            size_t n = s_swaps.size();
            bool ok = rc == 0 && Window::getNumOpen() == 0 && n >= 3 && s_swaps[n - 1] == "message" &&
                s_swaps[n - 2] == "message" && s_swaps[n - 3] == "message" && (n == 3 || s_swaps[n - 4] != "message");
            fprintf(stderr, "rc=%d frames=%d swaps after the request: %s\n%s\n", rc, s_closingScene->m_frames,
                swaps.c_str(), ok ? "EXIT OK" : "EXIT BAD");
            std::_Exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "EXIT OK");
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
