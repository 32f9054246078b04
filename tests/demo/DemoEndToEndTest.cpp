// demo/DemoEndToEndTest.cpp: the whole demo, from the entry point to the end of its timeline, with screenshots
// taken through the overlay's PrintScreen key at three moments of the music (run under xvfb-run, dummy audio).
#include "base/Main.hpp"
#include "demo/App.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "platform/Process.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string s_shotDir;
App*        s_app = nullptr;
Vec2i       s_windowSize;   // the window's size at the last screenshot, as the child reports it

// Presses PrintScreen once the music passes each of the moments; the overlay saves the next frame.
class ScreenshotTaker : public Window::Listener
{
public:
    bool handleEvent(const Window::Event& ev) override
    {
        // Paints reach the listeners oldest first, so this one runs after the overlay has drawn the frame.
        if (ev.type != Window::EventType_Paint || !s_app || m_next >= 3)
            return false;
        static const F64 moments[3] = {20.0, 50.0, 80.0}; // seconds of music
        if (getMusicRow(s_app->m_stream) < moments[m_next] * g_rowsPerSecond)
            return false;
        m_next++;
        Window& window = s_app->m_window;
        if (FILE* f = fopen((s_shotDir + "/size.txt").c_str(), "w"))
        {
            fprintf(f, "%d %d\n", window.getSize().x, window.getSize().y);
            fclose(f);
        }
        Window::Event key;
        key.window = &window;
        key.key = "PrintScreen";
        key.type = Window::EventType_KeyDown;
        window.postEvent(key);
        key.type = Window::EventType_KeyUp;
        window.postEvent(key);
        fprintf(stderr, "PrintScreen at %.1f s of music\n", getMusicRow(s_app->m_stream) / g_rowsPerSecond);
        return false;
    }
    int m_next = 0;
};

void initWithScreenshots(void)
{
    s_app = new App;
    s_app->m_commonCtrl.setScreenshotPrefix(String((s_shotDir + "/shot").c_str()));
    static ScreenshotTaker taker;
    s_app->m_window.addListener(&taker);
}

void runDemo(void)
{
    char name[] = "demo";
    char* argv[] = {name, nullptr};
    runMain(1, argv, initWithScreenshots);
    exit(2); // the window closed before the timeline ended
}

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
// middle of the frame, much brighter than the sky above it.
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

    // The camera looks down on the floor from above it: floor in the lower middle, sky at the top.
    F64 floor = meanLuma(image, Vec2i(size.x * 2 / 5, size.y * 4 / 5), Vec2i(size.x * 3 / 5, size.y * 9 / 10));
    F64 sky = meanLuma(image, Vec2i(size.x * 2 / 5, 0), Vec2i(size.x * 3 / 5, size.y / 10));
    EXPECT_GT(floor, sky + 40.0) << file << ": expected the lit floor below a dark sky, got floor " << floor << ", sky " << sky;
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

TEST(DemoEndToEnd, PlaysItsTimelineToTheEndWithScreenshots)
{
    if (!platform::hasDisplay())
    {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "no X display in CI (run under xvfb-run)";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    struct stat st;
    ASSERT_EQ(stat("assets/epic_dubstep.ogg", &st), 0) << "run scripts/content.sh first (the test runs from the repository root)";

    // The death test runs this body again in a new process: the child finds the parent's folder in the environment.
    if (const char* dir = getenv("FW_DEMO_SHOT_DIR"))
        s_shotDir = dir;
    else
    {
        char tmpl[] = "/tmp/demoshotsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_shotDir = tmpl;
        setenv("FW_DEMO_SHOT_DIR", tmpl, 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    // The end of the timeline ends the process with exit code 1; a GL error would be a fatal failure with its text.
    EXPECT_EXIT(runDemo(), testing::ExitedWithCode(1), "");

    if (FILE* f = fopen((s_shotDir + "/size.txt").c_str(), "r"))
    {
        EXPECT_EQ(fscanf(f, "%d %d", &s_windowSize.x, &s_windowSize.y), 2);
        fclose(f);
    }
    std::vector<std::string> shots = listPngs(s_shotDir);
    ASSERT_EQ(shots.size(), 3u) << "expected three screenshots in " << s_shotDir;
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
        std::filesystem::remove_all(s_shotDir, ec);
}

// With music shorter than the timeline (a cut file), the demo ends when the music has played, as at the end of its
// timeline (exit code 1), instead of showing its last frame for ever.
TEST(DemoEndToEnd, EndsWhenTheMusicEndsBeforeTheTimeline)
{
    if (!platform::hasDisplay())
    {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "no X display in CI (run under xvfb-run)";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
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
