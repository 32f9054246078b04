// demo/DemoEndToEndTest.cpp: the whole demo, from the entry point to the end of its timeline, with screenshots
// taken through the overlay's PrintScreen key at three moments of the music (run under xvfb-run, dummy audio).
#include "base/Main.hpp"
#include "demo/App.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "platform/posix/PosixProcess.hpp"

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

    std::vector<std::string> shots = listPngs(s_shotDir);
    ASSERT_EQ(shots.size(), 3u) << "expected three screenshots in " << s_shotDir;
    std::vector<std::unique_ptr<Image>> images;
    for (const std::string& file : shots)
    {
        images.emplace_back(importImage(String(file.c_str())));
        ASSERT_NE(images.back(), nullptr) << file << " is not a valid PNG";
        Vec2i size = images.back()->getSize();
        ASSERT_GT(size.x * size.y, 0);
        // The scene shows: far from one colour.
        U32 first = images.back()->getABGR(Vec2i(0, 0)) & 0xFFFFFFu;
        int differing = 0;
        for (int y = 0; y < size.y; y += 7)
            for (int x = 0; x < size.x; x += 7)
                differing += (images.back()->getABGR(Vec2i(x, y)) & 0xFFFFFFu) != first;
        EXPECT_GT(differing, 50) << file << " is (nearly) a single colour";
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
    std::filesystem::remove_all(s_shotDir, ec);
}
