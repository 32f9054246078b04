// tests/platform/null/NullBackendTest.cpp: the null backend refuses windows, contexts, audio and fonts cleanly.
#include "base/Error.hpp"
#include "base/String.hpp"
#include "platform/Audio.hpp"
#include "platform/Font.hpp"
#include "platform/GLSystem.hpp"
#include "platform/MessageBox.hpp"
#include "platform/WindowSystem.hpp"

#include <gtest/gtest.h>

using namespace FW;

// Each row wraps one platform call in a captureless lambda that turns its result into a bool, true
// meaning the request succeeded, so a single loop can expect false from handles, flags and counts
// alike. The calls after the loop have no error to compare and are checked one by one.
TEST(NullBackend, EveryRequestFailsWithAnErrorOrANeutralAnswer)
{
    // A null error means the call must fail without setting an error; otherwise the text is the
    // required start of the message.
    struct Case { const char* name; bool (*call)(); const char* error; };
    static const Case cases[] = {
        { "initVideo",      [] { return platform::initVideo(); },                                   "initVideo(): No window system" },
        { "createWindow",   [] { return platform::createWindow(Vec2i(64, 64)) != nullptr; },       "createWindow(): No window system" },
        { "createGLContext",[] { return platform::createGLContext(nullptr, false) != nullptr; },    "createGLContext(): No window system" },
        { "createFont",     [] { return platform::createFont("Arial", 16, platform::FontStyle_Normal) != nullptr; }, "CreateFontIndirect: " },
        { "audioInit",      [] { return platform::audioInit(44100); },                              nullptr },
        { "audioStart",     [] { return platform::audioStart(); },                                  nullptr },
        { "audioStream",    [] { return platform::audioStreamCreateFile("assets/music.ogg") != 0; }, nullptr },
        { "pollEvent",      [] { platform::NativeEvent e; return platform::pollEvent(e); },         nullptr },
        { "getClipboardImage", [] { Array<U8> d; String t; return platform::getClipboardImage(nullptr, 1 << 20, d, t) || d.getSize() || t.getLength(); }, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An error left by the previous row would otherwise fail a row that expects none.
        clearError();
        EXPECT_FALSE(c.call()) << "expected the null backend to refuse";
        // Index 0 pins the text to the start of the message and leaves its ending free.
        if (c.error)
            EXPECT_EQ(0, getError().indexOf(c.error)) << "expected an error starting '" << c.error << "', got '" << getError().getPtr() << "'";
        else
            EXPECT_FALSE(hasError()) << "expected no error, got '" << getError().getPtr() << "'";
    }
    clearError();
    EXPECT_FALSE(platform::isVideoInitialized());
    // No stream or channel was opened here, so 1 is a handle without a sound behind it.
    EXPECT_EQ(0.0, platform::audioStreamLength(1));
    EXPECT_EQ(0u, platform::audioChannelGetPosition(1));
    platform::showMessageBox("Fatal error", "shown nowhere"); // returns at once
}

TEST(NullBackend, TextHasNoWidthAndLeavesTheBackground)
{
    EXPECT_EQ(0, platform::getTextWidth(nullptr, "abc", 3));
    U8 texels[3 * 2 * 4];
    // 7 is neither of the expected values, 255 and 0, so a byte that renderText skips shows up.
    for (U8& t : texels)
        t = 7;
    platform::renderText(nullptr, "abc", 3, texels, 3, 2);
    for (int i = 0; i < 6; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(255, texels[i * 4 + 0]);
        // The OR is zero only if all three bytes are zero.
        EXPECT_EQ(0, texels[i * 4 + 1] | texels[i * 4 + 2] | texels[i * 4 + 3]);
    }
}
