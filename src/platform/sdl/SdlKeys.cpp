// platform/sdl/SdlKeys.cpp: the table from SDL key codes to key names.
#include "platform/sdl/SdlKeys.hpp"

#include <SDL.h>

namespace FW
{
namespace platform
{

namespace
{

// Maps SDL key codes to key names and to the control characters that keys type. Both functions are
// pure lookups without state, so the order of calls does not matter. sdlKeyToKey() searches a
// table of named keys first and builds a "U+XXXX" name from the code itself when the table has no
// entry. sdlKeyToControlChar() works apart from the table: a few keys have fixed results, and the
// rest need Ctrl.
struct SdlKeyName
{
    SDL_Keycode code;
    const char* name;
};

// The named keys. Printable keys are named by their character below; there is no SDL key for
// "JunjaMode", "FinalMode", "Attn", "EraseEof", "Play" or "Zoom".
const SdlKeyName s_sdlKeyNames[] =
{
    { SDLK_CANCEL, "U+0018" }, { SDLK_BACKSPACE, "U+0008" }, { SDLK_TAB, "U+0009" },
    { SDLK_CLEAR, "Clear" }, { SDLK_KP_CLEAR, "Clear" }, { SDLK_CLEARAGAIN, "Clear" },
    { SDLK_RETURN, "Enter" }, { SDLK_RETURN2, "Enter" }, { SDLK_KP_ENTER, "Enter" },
    { SDLK_LSHIFT, "Shift" }, { SDLK_RSHIFT, "Shift" },
    { SDLK_LCTRL, "Control" }, { SDLK_RCTRL, "Control" },
    { SDLK_LALT, "Alt" }, { SDLK_RALT, "Alt" }, { SDLK_MODE, "Alt" },
    { SDLK_PAUSE, "Pause" }, { SDLK_CAPSLOCK, "CapsLock" }, { SDLK_ESCAPE, "U+001B" },
    { SDLK_SPACE, "U+0020" }, { SDLK_PAGEUP, "PageUp" }, { SDLK_PAGEDOWN, "PageDown" },
    { SDLK_END, "End" }, { SDLK_HOME, "Home" },
    { SDLK_LEFT, "Left" }, { SDLK_UP, "Up" }, { SDLK_RIGHT, "Right" }, { SDLK_DOWN, "Down" },
    { SDLK_SELECT, "Select" }, { SDLK_PRINTSCREEN, "PrintScreen" }, { SDLK_SYSREQ, "PrintScreen" },
    { SDLK_EXECUTE, "Execute" }, { SDLK_INSERT, "Insert" }, { SDLK_DELETE, "U+007F" },
    { SDLK_HELP, "Help" }, { SDLK_LGUI, "Win" }, { SDLK_RGUI, "Win" },
    { SDLK_APPLICATION, "Apps" }, { SDLK_MENU, "Apps" },
    { SDLK_KP_0, "U+0030" }, { SDLK_KP_1, "U+0031" }, { SDLK_KP_2, "U+0032" }, { SDLK_KP_3, "U+0033" },
    { SDLK_KP_4, "U+0034" }, { SDLK_KP_5, "U+0035" }, { SDLK_KP_6, "U+0036" }, { SDLK_KP_7, "U+0037" },
    { SDLK_KP_8, "U+0038" }, { SDLK_KP_9, "U+0039" },
    { SDLK_KP_MULTIPLY, "U+002A" }, { SDLK_KP_PLUS, "U+002B" }, { SDLK_KP_COMMA, "U+002C" },
    { SDLK_KP_MINUS, "U+002D" }, { SDLK_KP_PERIOD, "U+002E" }, { SDLK_KP_DECIMAL, "U+002E" },
    { SDLK_KP_DIVIDE, "U+002F" },
    { SDLK_F1, "F1" }, { SDLK_F2, "F2" }, { SDLK_F3, "F3" }, { SDLK_F4, "F4" }, { SDLK_F5, "F5" },
    { SDLK_F6, "F6" }, { SDLK_F7, "F7" }, { SDLK_F8, "F8" }, { SDLK_F9, "F9" }, { SDLK_F10, "F10" },
    { SDLK_F11, "F11" }, { SDLK_F12, "F12" }, { SDLK_F13, "F13" }, { SDLK_F14, "F14" },
    { SDLK_F15, "F15" }, { SDLK_F16, "F16" }, { SDLK_F17, "F17" }, { SDLK_F18, "F18" },
    { SDLK_F19, "F19" }, { SDLK_F20, "F20" }, { SDLK_F21, "F21" }, { SDLK_F22, "F22" },
    { SDLK_F23, "F23" }, { SDLK_F24, "F24" },
    { SDLK_NUMLOCKCLEAR, "NumLock" }, { SDLK_SCROLLLOCK, "Scroll" },
    { SDLK_AC_BACK, "BrowserBack" }, { SDLK_AC_FORWARD, "BrowserForward" },
    { SDLK_AC_REFRESH, "BrowserRefresh" }, { SDLK_AC_STOP, "BrowserStop" },
    { SDLK_AC_SEARCH, "BrowserSearch" }, { SDLK_AC_BOOKMARKS, "BrowserFavorites" },
    { SDLK_AC_HOME, "BrowserHome" },
    { SDLK_MUTE, "VolumeMute" }, { SDLK_AUDIOMUTE, "VolumeMute" },
    { SDLK_VOLUMEDOWN, "VolumeDown" }, { SDLK_VOLUMEUP, "VolumeUp" },
    { SDLK_AUDIONEXT, "MediaNextTrack" }, { SDLK_AUDIOPREV, "MediaPreviousTrack" },
    { SDLK_AUDIOSTOP, "MediaStop" }, { SDLK_AUDIOPLAY, "MediaPlayPause" },
    { SDLK_MAIL, "LaunchMail" }, { SDLK_MEDIASELECT, "SelectMedia" },
    { SDLK_COMPUTER, "LaunchApplication1" }, { SDLK_CALCULATOR, "LaunchApplication2" },
    { SDLK_CRSEL, "Crsel" }, { SDLK_EXSEL, "Exsel" },
};

} // namespace

//------------------------------------------------------------------------

String sdlKeyToKey(S32 sdlKeycode)
{
    // A linear search in which the first match wins, so a second entry for the same code would
    // have no effect. Several codes may share a name: keypad 1 gives "U+0031", just as the main 1
    // key does through the fallback, and callers cannot tell the two apart.
    for (const SdlKeyName& e : s_sdlKeyNames)
        if (e.code == sdlKeycode)
            return String(e.name);

    // Key codes without the scancode bit are the key's unshifted character on the current layout.
    if (sdlKeycode < 0x20 || sdlKeycode == 0x7F || (sdlKeycode & SDLK_SCANCODE_MASK) || sdlKeycode > 0x10FFFF)
        return String();
    // Just a-z is upper-cased: 'a' (0x61) becomes 0x41 and gives "U+0041", while 0xE9 stays as it
    // is and gives "U+00E9".
    S32 chr = (sdlKeycode >= 'a' && sdlKeycode <= 'z') ? sdlKeycode - 'a' + 'A' : sdlKeycode;
    String s;
    // Four digits are the minimum width; a character above 0xFFFF gets five or six.
    s.setFormat("U+%04X", (U32)chr);
    return s;
}

//------------------------------------------------------------------------

S32 sdlKeyToControlChar(S32 sdlKeycode, bool ctrl, bool alt)
{
    // These keys are settled before the Ctrl and Alt test below, so they type their character
    // without Ctrl, and Alt does not suppress it. Ctrl changes the result for Enter, Backspace and
    // Tab: Ctrl+Enter gives 0x0A instead of 0x0D, and Ctrl+Tab types nothing.
    switch (sdlKeycode)
    {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:     return ctrl ? 0x0A : 0x0D;
    case SDLK_BACKSPACE:    return ctrl ? 0x7F : 0x08;
    case SDLK_TAB:          return ctrl ? 0 : 0x09;
    case SDLK_ESCAPE:       return 0x1B;
    default:                break;
    }
    // Ctrl together with Alt counts as no control character; on Windows that pair acts as AltGr,
    // which types ordinary characters on many layouts.
    if (!ctrl || alt)
        return 0;
    // SDL reports letter keys by their lower-case code even with Shift held, so testing a-z is
    // enough. Ctrl+C: 0x63 - 0x61 + 1 = 3.
    if (sdlKeycode >= 'a' && sdlKeycode <= 'z')
        return sdlKeycode - 'a' + 1;
    // The same value as Escape, so the character alone does not tell the two keys apart.
    if (sdlKeycode == '[')  return 0x1B;
    if (sdlKeycode == '\\') return 0x1C;
    if (sdlKeycode == ']')  return 0x1D;
    return 0;
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW
