// demo/DemoEndToEndTest.cpp: the shipped demo program, started as a user starts it, from its window showing to the end
// of its timeline, with screenshots taken by PrintScreen pressed through the X server at three moments of the music
// (run under xvfb-run, dummy audio).
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "demo/App.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "platform/Process.hpp"
#include "platform/Spawn.hpp"
#include "support/Display.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>
#include <X11/Xlib.h>      // after gtest: Xlib's macros (None, Bool, True)
#include <X11/keysym.h>
#include "support/XClient.hpp"   // after gtest, as Xlib

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace FW;

namespace
{

Vec2i s_windowSize;   // the demo's window at the last screenshot

// Drives the running demo program from this process's own X connection: finds its window once it shows, gives it
// the keyboard and presses PrintScreen at three moments of the music; the overlay saves the next frame.
struct DemoDriver
{
    Display*    x           = nullptr;
    ::Window    target      = 0;
    F64         shownAt     = 0.0;      // when the window was first seen mapped: the music starts with it
    int         next        = 0;
    Time        time        = 1000;

    static F64 now(void)
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (F64)t.tv_sec + (F64)t.tv_nsec * 1e-9;
    }

    ::Window findShownWindow(void)
    {
        ::Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, found = 0;
        unsigned int n = 0;
        if (!XQueryTree(x, root, &root, &parent, &children, &n))
            return 0;
        for (unsigned int i = 0; i < n && !found; i++)
        {
            char* name = nullptr;
            XWindowAttributes a;
            if (XFetchName(x, children[i], &name) && name && strcmp(name, "Demo Project") == 0 &&
                XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return found;
    }

    void sendKey(KeySym sym, bool press)
    {
        test::sendXKey(x, target, sym, press, 0, time += 50);
    }

    void pump(void)
    {
        if (!target)
        {
            target = findShownWindow();
            if (!target)
                return;
            shownAt = now();
            XSetInputFocus(x, target, RevertToParent, CurrentTime);
            XFlush(x);
            return;
        }
        static const F64 moments[3] = {20.0, 50.0, 80.0}; // seconds of music
        if (next >= 3 || now() - shownAt < moments[next])
            return;
        next++;
        XWindowAttributes a;
        if (XGetWindowAttributes(x, target, &a))
            s_windowSize = Vec2i(a.width, a.height);
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        if (focus != target)
            XSetInputFocus(x, target, RevertToParent, CurrentTime);
        sendKey(XK_Print, true);
        sendKey(XK_Print, false);
        XFlush(x);
        fprintf(stderr, "PrintScreen at %.1f s after the window showed\n", now() - shownAt);
    }
};

using test::ignoreXErrors;     // the demo's window may go at any moment

// Luma of a pixel (0 to 255).
F64 luma(const Image& image, int x, int y)
{
    U32 p = image.getABGR(Vec2i(x, y));
    return 0.299 * (F64)(p & 0xFF) + 0.587 * (F64)((p >> 8) & 0xFF) + 0.114 * (F64)((p >> 16) & 0xFF);
}

F64 meanLuma(const Image& image, Vec2i lo, Vec2i hi)
{
    F64 sum = 0.0;
    int n = 0;
    for (int y = lo.y; y < hi.y; y += 3)
        for (int x = lo.x; x < hi.x; x += 3, n++)
            sum += luma(image, x, y);
    return n ? sum / n : 0.0;
}

// What a frame of the demo shows, not what uninitialised memory or a part-covered window would: the window's
// size; a border that is the scene's (no clear colour, no noise, more than one colour); a floor, in the lower
// middle of the frame, brighter than the sky above it, and a sky that is not black.
void expectShowsTheScene(const Image& image, const std::string& file)
{
    Vec2i size = image.getSize();
    EXPECT_EQ(size, s_windowSize) << file << " is not the window's size";
    ASSERT_TRUE(size.x >= 64 && size.y >= 64) << file;

    const U32 clearColour = 0x664D80u; // (0.5, 0.3, 0.4) as ABGR without alpha
    std::vector<Vec2i> border;
    for (int x = 0; x < size.x; x++)
        border.push_back(Vec2i(x, 0));
    for (int y = 1; y < size.y; y++)
        border.push_back(Vec2i(size.x - 1, y));
    for (int x = size.x - 2; x >= 0; x--)
        border.push_back(Vec2i(x, size.y - 1));
    for (int y = size.y - 2; y > 0; y--)
        border.push_back(Vec2i(0, y));
    int clear = 0, jumps = 0;
    U32 first = image.getABGR(border[0]) & 0xFFFFFFu;
    bool oneColour = true;
    for (size_t i = 0; i < border.size(); i++)
    {
        U32 p = image.getABGR(border[i]) & 0xFFFFFFu;
        U32 q = image.getABGR(border[(i + 1) % border.size()]) & 0xFFFFFFu;
        clear += (p == clearColour);
        oneColour = oneColour && (p == first);
        for (int c = 0; c < 24; c += 8)
            if (std::abs((int)((p >> c) & 0xFF) - (int)((q >> c) & 0xFF)) > 48)
            {
                jumps++;
                break;
            }
    }
    EXPECT_EQ(clear, 0) << file << ": the border shows the clear colour, the frame does not reach it";
    EXPECT_LT(jumps, (int)border.size() / 20) << file << ": the border is noise, not the scene";
    EXPECT_FALSE(oneColour) << file << ": the border is a single colour";

    // The camera looks down on the floor from above it: floor in the lower middle, the dim sky's gradient at the top.
    F64 floor = meanLuma(image, Vec2i(size.x * 2 / 5, size.y * 4 / 5), Vec2i(size.x * 3 / 5, size.y * 9 / 10));
    F64 sky = meanLuma(image, Vec2i(size.x * 2 / 5, 0), Vec2i(size.x * 3 / 5, size.y / 10));
    EXPECT_GT(floor, sky + 15.0) << file << ": expected the lit floor below a dimmer sky, got floor " << floor << ", sky " << sky;
    EXPECT_GT(sky, 20.0) << file << ": expected the sky's gradient, not black, got " << sky;
}

void runDemoIn(const std::string& dir)
{
    if (chdir(dir.c_str()) != 0)
        _exit(3);
    char name[] = "demo";
    char* argv[] = {name, nullptr};
    runMain(1, argv, [] { new App; });
    exit(2); // the window closed: not the end that is tested for
}

std::vector<std::string> listPngs(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".png"))
                files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(DemoEndToEnd, TheProgramPlaysItsTimelineToTheEndWithScreenshots)
{
    FW_REQUIRE_DISPLAY();
    struct stat st;
    ASSERT_EQ(stat("assets/epic_dubstep.ogg", &st), 0) << "run scripts/content.sh first (the test runs from the repository root)";
    std::string program = std::string(getenv("FW_BINARY_DIR")) + "/src/demo/demo";
    ASSERT_EQ(stat(program.c_str(), &st), 0) << "expected the demo program at " << program;

    // The repository's content, linked into a folder of its own, so that the screenshots land there.
    char tmpl[] = "/tmp/demorunXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    for (const char* name : {"assets", "shaders", "tracks"})
        ASSERT_EQ(symlink((std::string(cwd) + "/" + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    DemoDriver driver;
    driver.x = XOpenDisplay(nullptr);
    ASSERT_NE(driver.x, nullptr);
    XErrorHandler oldHandler = XSetErrorHandler(ignoreXErrors);
    Array<String> argv;
    argv.add(String(program.c_str()));
    String output;
    S32 exitCode = -1;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bool started = platform::runProgram(argv, output, exitCode, 1 << 20, [](void* user) { ((DemoDriver*)user)->pump(); }, &driver);
    ASSERT_EQ(chdir(cwd), 0);
    XSetErrorHandler(oldHandler);
    XCloseDisplay(driver.x);
    ASSERT_TRUE(started) << getError().getPtr();

    // The end of the timeline ends the program with exit code 1; a GL error would be a fatal failure with its text.
    EXPECT_EQ(exitCode, 1) << "output:\n" << output.getPtr();
    EXPECT_EQ(driver.next, 3) << "the window never showed, or the program ended early";
    std::vector<std::string> shots = listPngs(dir);
    ASSERT_EQ(shots.size(), 3u) << "expected three screenshots in " << dir;
    for (const std::string& file : shots)
        EXPECT_EQ(file.find(dir + "/screenshot_demo_"), 0u) << "named after the program: " << file;
    std::vector<std::unique_ptr<Image>> images;
    for (const std::string& file : shots)
    {
        images.emplace_back(importImage(String(file.c_str())));
        ASSERT_NE(images.back(), nullptr) << file << " is not a valid PNG";
        expectShowsTheScene(*images.back(), file);
    }
    for (size_t a = 0; a < images.size(); a++)
        for (size_t b = a + 1; b < images.size(); b++)
        {
            Vec2i size = images[a]->getSize();
            ASSERT_EQ(size, images[b]->getSize());
            int differing = 0;
            for (int y = 0; y < size.y; y += 5)
                for (int x = 0; x < size.x; x += 5)
                    differing += images[a]->getABGR(Vec2i(x, y)) != images[b]->getABGR(Vec2i(x, y));
            EXPECT_GT(differing, 100) << shots[a] << " and " << shots[b] << " show the same frame";
        }
    std::error_code ec;
    if (!getenv("FW_KEEP_SCREEN_DUMP"))
        std::filesystem::remove_all(dir, ec);
}

// With music shorter than the timeline (a cut file), the demo ends when the music has played, as at the end of its
// timeline (exit code 1), instead of showing its last frame for ever.
TEST(DemoEndToEnd, EndsWhenTheMusicEndsBeforeTheTimeline)
{
    FW_REQUIRE_DISPLAY();
    struct stat st;
    ASSERT_EQ(stat("assets/cam_path.txt", &st), 0) << "run scripts/content.sh first (the test runs from the repository root)";

    // The repository's content, linked into a folder of its own, with six seconds of music.
    std::string dir;
    if (const char* d = getenv("FW_DEMO_CUT_DIR"))
        dir = d;
    else
    {
        char tmpl[] = "/tmp/democutXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        std::string repo = cwd;
        ASSERT_EQ(mkdir((dir + "/assets").c_str(), 0755), 0);
        for (const char* name : {"shaders", "tracks", "assets/alphabet", "assets/demo_box", "assets/cam_path.txt"})
            ASSERT_EQ(symlink((repo + "/" + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
        std::string music = dir + "/assets/epic_dubstep.ogg";
        ASSERT_EQ(runTool("make_music", {music, "6"}), 0) << "the music tool did not run";
        setenv("FW_DEMO_CUT_DIR", dir.c_str(), 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    EXPECT_EXIT(runDemoIn(dir), testing::ExitedWithCode(1), "");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
