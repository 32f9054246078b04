// platform/SdlKeysTest.cpp: tests of the SDL key codes turned into key names and control characters.
#include "platform/sdl/SdlKeys.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace FW
{

// Looks up each SDL key code in a table and compares the whole name. Left and right modifiers
// share one name, and a keypad key gets the name of its main-block twin.
TEST(SdlKeys, NamesOfKeyCodes)
{
    struct Case { S32 code; const char* name; };
    // A key that types a character is named by its code point, letters by the upper-case one: 'a'
    // is 0x61 but gives U+0041, 'z' is 0x7A but gives U+005A.
    const Case cases[] =
    {
        { 'a', "U+0041" }, { 'z', "U+005A" }, { '5', "U+0035" }, { SDLK_KP_5, "U+0035" },
        { SDLK_LSHIFT, "Shift" }, { SDLK_RSHIFT, "Shift" }, { SDLK_LCTRL, "Control" }, { SDLK_RALT, "Alt" },
        { SDLK_ESCAPE, "U+001B" }, { SDLK_SPACE, "U+0020" }, { SDLK_RETURN, "Enter" }, { SDLK_KP_ENTER, "Enter" },
        { SDLK_DELETE, "U+007F" }, { SDLK_BACKSPACE, "U+0008" }, { SDLK_TAB, "U+0009" },
        { SDLK_F4, "F4" }, { SDLK_F10, "F10" }, { SDLK_F24, "F24" }, { SDLK_PRINTSCREEN, "PrintScreen" },
        { SDLK_KP_PLUS, "U+002B" }, { SDLK_KP_MINUS, "U+002D" }, { SDLK_MINUS, "U+002D" }, { SDLK_PLUS, "U+002B" },
        { SDLK_LEFT, "Left" }, { SDLK_PAGEUP, "PageUp" }, { SDLK_HOME, "Home" }, { SDLK_INSERT, "Insert" },
        { SDLK_LGUI, "Win" }, { SDLK_SCROLLLOCK, "Scroll" }, { SDLK_AUDIOPLAY, "MediaPlayPause" },
        { 0xE9, "U+00E9" },
        // Keys without a name send no key event.
        { SDLK_UNKNOWN, "" }, { SDLK_BRIGHTNESSUP, "" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, platform::sdlKeyToKey(c.code).getPtr()) << "SDL key code 0x" << std::hex << c.code;
}

// A result of 0 means that the key yields no control character here.
TEST(SdlKeys, ControlCharactersThatSdlDoesNotType)
{
    EXPECT_EQ(0x0D, platform::sdlKeyToControlChar(SDLK_RETURN, false, false));
    EXPECT_EQ(0x08, platform::sdlKeyToControlChar(SDLK_BACKSPACE, false, false));
    EXPECT_EQ(0x09, platform::sdlKeyToControlChar(SDLK_TAB, false, false));
    EXPECT_EQ(0x1B, platform::sdlKeyToControlChar(SDLK_ESCAPE, false, false));
    // With the first flag set, a letter gives its place in the alphabet: 'a' is 1, 'z' is 26,
    // which is 0x1A.
    EXPECT_EQ(0x01, platform::sdlKeyToControlChar('a', true, false));
    EXPECT_EQ(0x1A, platform::sdlKeyToControlChar('z', true, false));
    EXPECT_EQ(0, platform::sdlKeyToControlChar('a', false, false));     // comes as text
    EXPECT_EQ(0, platform::sdlKeyToControlChar('a', true, true));       // AltGr combinations type no control code
    // The flag alone is not enough: a key that is no letter still gives 0.
    EXPECT_EQ(0, platform::sdlKeyToControlChar(SDLK_F5, true, false));
}

} // namespace FW
