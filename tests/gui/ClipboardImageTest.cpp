// gui/ClipboardImageTest.cpp: the clipboard's picture as a second X client offers it, slow and hostile owners included.
#include "base/Error.hpp"
#include "platform/Spawn.hpp"
#include "platform/WindowSystem.hpp"
#include "support/Display.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include "support/XClient.hpp"   // after gtest, as Xlib

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace FW
{

namespace
{

const char* const s_ownerName   = "fw clipboard image owner";
const double      s_pasteLimit  = 3.0;      // seconds the whole paste may take
const double      s_slack       = 1.5;      // for a busy machine

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One paste from an owner process. The pump starts it on a thread once the owner holds the clipboard, and lets the
// owner go when it is back or late; a late paste then ends as soon as it notices that the owner has gone.
struct TimedPaste
{
    platform::NativeWindow* window      = nullptr;
    Display*                x           = nullptr;      // the test's own connection
    std::thread             paster;
    std::atomic<bool>       back        { false };
    bool                    started     = false;
    bool                    released    = false;
    bool                    late        = false;
    Clock::time_point       start;
    double                  seconds     = 0;
    bool                    pasted      = false;
    Array<U8>               data;
    String                  mimeType;

    void pump(void)
    {
        if (released)
            return;
        if (!started)
        {
            if (!test::clipboardOwnedBy(x, s_ownerName))
                return;
            started = true;
            start = Clock::now();
            paster = std::thread([this]
            {
                pasted = platform::getClipboardImage(window, 64 << 20, data, mimeType);
                seconds = secondsSince(start);
                back = true;
            });
            return;
        }
        late = !back && secondsSince(start) > s_pasteLimit + s_slack;
        if (back || late)
        {
            XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), None, CurrentTime);
            XFlush(x);
            released = true;
        }
    }
};

// The owner's INCR behaviour: CHUNK-byte pieces (0: the data at once), PACE ms apart, silent after PIECES (0: never).
struct Owner
{
    const char* chunk;
    const char* pace;
    const char* pieces;
};

// Bytes that tell every position of a long transfer apart.
std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)(i * 7 + (i >> 8) + (i >> 16));
    return s;
}

class ClipboardImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FW_REQUIRE_DISPLAY();
        m_window = platform::createWindow(Vec2i(32, 32));
        ASSERT_NE(m_window, nullptr) << getError().getPtr();
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
    }

    void TearDown() override
    {
        if (m_x)
            XCloseDisplay(m_x);
        platform::destroyWindow(m_window);
    }

    // Pastes from an owner that offers file as image/png in the owner's way.
    void paste(const std::string& file, const Owner& owner, TimedPaste& run)
    {
        run.window = m_window;
        run.x = m_x;
        std::string program = std::string(getenv("FW_BINARY_DIR")) + "/tests/gui/fw_clipboard_owner";
        Array<String> argv;
        for (const char* a : { program.c_str(), s_ownerName, "image/png", file.c_str(), owner.chunk, "-", owner.pace, owner.pieces })
            argv.add(String(a));
        String output;
        S32 exitCode = -1;
        bool ran = platform::runProgram(argv, output, exitCode, 0, [](void* user) { ((TimedPaste*)user)->pump(); }, &run);
        if (run.paster.joinable())
            run.paster.join();
        ASSERT_TRUE(ran) << getError().getPtr();
        ASSERT_TRUE(run.started) << "the owner never held the clipboard (exit code " << exitCode << ")";
        EXPECT_EQ(exitCode, 0) << "expected the owner to end when it lost the clipboard";
    }

    platform::NativeWindow* m_window    = nullptr;
    Display*                m_x         = nullptr;
};

} // namespace

// An owner that is slow, silent or endless in its INCR pieces costs the paste at most its time-out, pastes nothing,
// and leaves nothing behind that spoils the next paste.
TEST_F(ClipboardImage, SlowOrHostileOwnersPasteNothingWithinTheTimeOut)
{
    TempDir tmp("clip");
    std::string small = tmp.write("small", pattern(3000));
    std::string endless = tmp.write("endless", pattern(8 << 20));
    struct Case { const char* what; Owner owner; };
    const Case cases[] =
    {
        { "1-byte pieces every 0.3 s",                      { "1",  "300",  "0" } },
        { "pieces just inside the time-out of one answer",  { "1",  "1900", "0" } },
        { "an owner falling silent after three pieces",     { "16", "0",    "3" } },
        { "millions of 1-byte pieces at full speed",        { "1",  "0",    "0" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TimedPaste slow;
        paste(endless, c.owner, slow);
        EXPECT_FALSE(slow.late) << "the paste was not back after " << s_pasteLimit + s_slack << " s";
        EXPECT_FALSE(slow.pasted);
        EXPECT_EQ(slow.data.getSize(), 0);
        EXPECT_LE(slow.seconds, s_pasteLimit + s_slack);
        EXPECT_FALSE(hasError()) << getError().getPtr();

        TimedPaste next;
        paste(small, { "16", "0", "0" }, next);
        EXPECT_FALSE(next.late) << "the next paste, from a well-behaved owner, was not back in time";
        EXPECT_TRUE(next.pasted) << "the next paste, from a well-behaved owner";
        EXPECT_EQ(std::string((const char*)next.data.getPtr(), next.data.getSize()), pattern(3000));
    }
}

// A large picture in quick pieces, each more than one property read, comes whole, well inside the time-out.
TEST_F(ClipboardImage, LargePictureInQuickPieces)
{
    TempDir tmp("clip");
    const size_t size = 8 << 20;
    TimedPaste run;
    paste(tmp.write("large", pattern(size)), { "327680", "0", "0" }, run);
    ASSERT_TRUE(run.pasted);
    EXPECT_STREQ(run.mimeType.getPtr(), "image/png");
    ASSERT_EQ((size_t)run.data.getSize(), size);
    EXPECT_TRUE(std::string((const char*)run.data.getPtr(), size) == pattern(size)) << "the bytes differ";
}

} // namespace FW
