// demo/DemoFullScreenTest.cpp: the demo full screen on a screen larger than its 800 x 600 window (run under
// xvfb-run, no window manager): the whole screen, read back from the X server, shows the scene to its edges, the
// window is the size it reports, and closing it while the music plays ends the process with exit code 0.
#include "demo/App.hpp"
#include "base/Main.hpp"
#include "platform/Process.hpp"
#include "support/Display.hpp"

#include <gtest/gtest.h>
// After everything else: Xlib's macros (None, Bool, Status, ...) would clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FW;

namespace
{

App*        s_app = nullptr;
std::string s_dumpFile;

// Once a few frames have reached the screen, reads the whole screen from the X server into s_dumpFile
// (the size the window reports, then the screen as a binary PPM) and asks the window to close.
class ScreenGrabber : public FW::Window::Listener
{
public:
    bool handleEvent(const FW::Window::Event& ev) override
    {
        if (ev.type != FW::Window::EventType_Paint || !s_app || m_done || ++m_frames < 4)
            return false;
        m_done = true;
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            _exit(5);
        ::Window root = DefaultRootWindow(display);
        XWindowAttributes attributes;
        XGetWindowAttributes(display, root, &attributes);
        XImage* image = XGetImage(display, root, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
        if (!image)
            _exit(6);
        Vec2i reported = s_app->m_window.getSize();
        // Without a window manager the demo's window is a child of the root: the largest mapped one.
        ::Window rootReturn, parent, *children = nullptr;
        unsigned numChildren = 0;
        int covered[4] = {0, 0, 0, 0};
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &numChildren))
        {
            for (unsigned i = 0; i < numChildren; i++)
            {
                XWindowAttributes a;
                if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                    a.width * a.height > covered[2] * covered[3])
                {
                    covered[0] = a.x; covered[1] = a.y; covered[2] = a.width; covered[3] = a.height;
                }
            }
            XFree(children);
        }
        FILE* f = fopen(s_dumpFile.c_str(), "wb");
        if (!f)
            _exit(7);
        fprintf(f, "%d %d %d %d %d %d\nP6\n%d %d\n255\n", reported.x, reported.y, covered[0], covered[1], covered[2],
                covered[3], attributes.width, attributes.height);
        std::vector<unsigned char> row((size_t)attributes.width * 3);
        for (int y = 0; y < attributes.height; y++)
        {
            for (int x = 0; x < attributes.width; x++)
            {
                unsigned long p = XGetPixel(image, x, y);
                row[(size_t)x * 3 + 0] = (unsigned char)((p >> 16) & 0xFF);
                row[(size_t)x * 3 + 1] = (unsigned char)((p >> 8) & 0xFF);
                row[(size_t)x * 3 + 2] = (unsigned char)(p & 0xFF);
            }
            fwrite(row.data(), 1, row.size(), f);
        }
        fclose(f);
        XDestroyImage(image);
        XCloseDisplay(display);
        s_app->m_window.requestClose();
        return false;
    }
    int  m_frames = 0;
    bool m_done = false;
};

void initWithGrabber(void)
{
    s_app = new App;
    static ScreenGrabber grabber;
    s_app->m_window.addListener(&grabber);
}

void runDemo(void)
{
    char name[] = "demo";
    char* argv[] = {name, nullptr};
    // Back from the message loop after the close, with the music still playing: the process's normal exit.
    exit(runMain(1, argv, initWithGrabber));
}

struct ScreenDump
{
    int reportedW = 0, reportedH = 0, w = 0, h = 0;
    int window[4] = {0, 0, 0, 0};   // the demo window's x, y, width, height on the screen
    std::vector<unsigned char> rgb;
    U32 at(int x, int y) const
    {
        const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
        return (U32)p[0] << 16 | (U32)p[1] << 8 | p[2];
    }
};

bool readScreen(const std::string& file, ScreenDump& s)
{
    FILE* f = fopen(file.c_str(), "rb");
    if (!f)
        return false;
    bool ok = fscanf(f, "%d %d %d %d %d %d\nP6\n%d %d\n255", &s.reportedW, &s.reportedH, &s.window[0], &s.window[1],
                     &s.window[2], &s.window[3], &s.w, &s.h) == 8 && fgetc(f) == '\n' &&
              s.w > 0 && s.h > 0 && s.w <= 16384 && s.h <= 16384;
    if (ok)
    {
        s.rgb.resize((size_t)s.w * s.h * 3);
        ok = fread(s.rgb.data(), 1, s.rgb.size(), f) == s.rgb.size();
    }
    fclose(f);
    return ok;
}

} // namespace

TEST(DemoFullScreen, FillsAScreenLargerThanItsWindowAndClosesCleanly)
{
    FW_REQUIRE_DISPLAY();
    ASSERT_EQ(access("assets/epic_dubstep.ogg", R_OK), 0) << "run scripts/content.sh first (the test runs from the repository root)";
    if (const char* file = getenv("FW_DEMO_SCREEN_DUMP"))
        s_dumpFile = file;
    else
    {
        s_dumpFile = "/tmp/demoscreen_" + std::to_string(getpid()) + ".ppm";
        setenv("FW_DEMO_SCREEN_DUMP", s_dumpFile.c_str(), 1);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    EXPECT_EXIT(runDemo(), testing::ExitedWithCode(0), "");

    ScreenDump s;
    ASSERT_TRUE(readScreen(s_dumpFile, s)) << "expected the screen in " << s_dumpFile;
    if (!getenv("FW_KEEP_SCREEN_DUMP"))
        std::remove(s_dumpFile.c_str());
    ASSERT_TRUE(s.w > 800 && s.h > 600) << "expected a screen larger than 800 x 600, got " << s.w << " x " << s.h
                                        << " (run under xvfb-run -s \"-screen 0 1280x1024x24\")";
    EXPECT_EQ(s.reportedW, s.w) << "the full-screen window must be the screen's size, and say so";
    EXPECT_EQ(s.reportedH, s.h);

    EXPECT_TRUE(s.window[0] == 0 && s.window[1] == 0 && s.window[2] == s.w && s.window[3] == s.h)
        << "expected the window to cover the screen, got " << s.window[2] << " x " << s.window[3] << " at ("
        << s.window[0] << ", " << s.window[1] << ")";

    // The frame reaches past the window's first 800 x 600, where a frame of the first size would leave the empty
    // (black) screen. Where the floor and the boxes show depends on the moment of the grab, so no strip of the
    // screen is required to show them. The application's clear colour, which shows wherever the scene's lighting
    // pass does not reach, shows nowhere.
    const U32 clearColour = 0x804D66u; // (0.5, 0.3, 0.4)
    int outside = 0, outsideArea = 0, clear = 0;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
        {
            U32 p = s.at(x, y);
            clear += (p == clearColour);
            if (x >= 800 || y >= 600)
            {
                outsideArea++;
                outside += (p != 0u);
            }
        }
    EXPECT_EQ(clear, 0) << "pixels of the clear colour: the frame does not cover the screen";
    EXPECT_GT(outside, outsideArea / 100) << "the screen outside the first 800 x 600 is (nearly) empty";
}
