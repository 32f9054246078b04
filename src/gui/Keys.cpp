// gui/Keys.cpp: the key-name tables and conversions.
#include "gui/Keys.hpp"

namespace FW
{

namespace
{

// Converts virtual-key codes and layout characters into key names, and "U+XXXX" names back into
// code points. A virtual key is looked up in a table of fixed names first; failing that, its
// US-layout character goes through the same character-to-name step that callers can use directly,
// which also turns dead keys into combining characters. The tables are constant and the functions
// keep no state, so calls may come in any order. No name is reported as an empty string, no code
// point as 0.
struct VKeyName
{
    U32         vkey;
    const char* name;
};

// Virtual keys with fixed names; every other code goes through the layout.
const VKeyName s_vkeyNames[] =
{
    { 0x03, "U+0018" }, { 0x08, "U+0008" }, { 0x09, "U+0009" }, { 0x0C, "Clear" },
    { 0x0D, "Enter" }, { 0x10, "Shift" }, { 0x11, "Control" }, { 0x12, "Alt" },
    { 0x13, "Pause" }, { 0x14, "CapsLock" }, { 0x15, "KanaMode" }, { 0x17, "JunjaMode" },
    { 0x18, "FinalMode" }, { 0x19, "HanjaMode" }, { 0x1B, "U+001B" }, { 0x1C, "Convert" },
    { 0x1D, "Nonconvert" }, { 0x1E, "Accept" }, { 0x1F, "ModeChange" }, { 0x20, "U+0020" },
    { 0x21, "PageUp" }, { 0x22, "PageDown" }, { 0x23, "End" }, { 0x24, "Home" },
    { 0x25, "Left" }, { 0x26, "Up" }, { 0x27, "Right" }, { 0x28, "Down" },
    { 0x29, "Select" }, { 0x2A, "PrintScreen" }, { 0x2B, "Execute" }, { 0x2C, "PrintScreen" },
    { 0x2D, "Insert" }, { 0x2E, "U+007F" }, { 0x2F, "Help" }, { 0x5B, "Win" },
    { 0x5C, "Win" }, { 0x5D, "Apps" },
    { 0x60, "U+0030" }, { 0x61, "U+0031" }, { 0x62, "U+0032" }, { 0x63, "U+0033" },
    { 0x64, "U+0034" }, { 0x65, "U+0035" }, { 0x66, "U+0036" }, { 0x67, "U+0037" },
    { 0x68, "U+0038" }, { 0x69, "U+0039" },
    { 0x6A, "U+002A" }, { 0x6B, "U+002B" }, { 0x6C, "U+002C" }, { 0x6D, "U+002D" },
    { 0x6E, "U+002E" }, { 0x6F, "U+002F" },
    { 0x70, "F1" }, { 0x71, "F2" }, { 0x72, "F3" }, { 0x73, "F4" }, { 0x74, "F5" }, { 0x75, "F6" },
    { 0x76, "F7" }, { 0x77, "F8" }, { 0x78, "F9" }, { 0x79, "F10" }, { 0x7A, "F11" }, { 0x7B, "F12" },
    { 0x7C, "F13" }, { 0x7D, "F14" }, { 0x7E, "F15" }, { 0x7F, "F16" }, { 0x80, "F17" }, { 0x81, "F18" },
    { 0x82, "F19" }, { 0x83, "F20" }, { 0x84, "F21" }, { 0x85, "F22" }, { 0x86, "F23" }, { 0x87, "F24" },
    { 0x90, "NumLock" }, { 0x91, "Scroll" },
    { 0xA6, "BrowserBack" }, { 0xA7, "BrowserForward" }, { 0xA8, "BrowserRefresh" },
    { 0xA9, "BrowserStop" }, { 0xAA, "BrowserSearch" }, { 0xAB, "BrowserFavorites" },
    { 0xAC, "BrowserHome" }, { 0xAD, "VolumeMute" }, { 0xAE, "VolumeDown" }, { 0xAF, "VolumeUp" },
    { 0xB0, "MediaNextTrack" }, { 0xB1, "MediaPreviousTrack" }, { 0xB2, "MediaStop" },
    { 0xB3, "MediaPlayPause" }, { 0xB4, "LaunchMail" }, { 0xB5, "SelectMedia" },
    { 0xB6, "LaunchApplication1" }, { 0xB7, "LaunchApplication2" },
    { 0xE5, "Process" },
    { 0xF6, "Attn" }, { 0xF7, "Crsel" }, { 0xF8, "Exsel" }, { 0xF9, "EraseEof" }, { 0xFA, "Play" },
    { 0xFB, "Zoom" }, { 0xFE, "Clear" },
};

// Pairs the spacing form of an accent with its combining form, so that a dead key gets a different
// name from a key that types the accent itself: '^' is 0x5E, its dead key is named after 0x302.
struct DeadKey
{
    U32 spacing;
    U32 combining;
};

const DeadKey s_deadKeys[] =
{
    { 0x5E, 0x302 }, { 0x60, 0x300 }, { 0x7E, 0x303 }, { 0xA8, 0x308 }, { 0xAF, 0x304 },
    { 0xB4, 0x301 }, { 0xB8, 0x327 }, { 0x2C7, 0x30C }, { 0x2D8, 0x306 }, { 0x2D9, 0x307 },
    { 0x2DA, 0x30A }, { 0x2DB, 0x328 }, { 0x2DD, 0x30B }, { 0x37A, 0x345 },
    { 0x309B, 0x3099 }, { 0x309C, 0x309A },
};

// Flag for a dead key in a layout character, as MapVirtualKey reports it. Code points end at
// 0x10FFFF, so the top bit cannot collide with one.
const U32 DeadKeyBit = 0x80000000u;

// The unshifted character of a virtual key on a US layout (what MapVirtualKey gives there), or 0.
U32 usLayoutChar(U32 vkey)
{
    // Virtual-key codes of digits and letters equal their ASCII codes, and letters stay upper
    // case: the A key gives 0x41, hence "U+0041", with or without Shift.
    if ((vkey >= '0' && vkey <= '9') || (vkey >= 'A' && vkey <= 'Z'))
        return vkey;
    switch (vkey)
    {
    case 0xBA: return ';';
    case 0xBB: return '=';
    case 0xBC: return ',';
    case 0xBD: return '-';
    case 0xBE: return '.';
    case 0xBF: return '/';
    case 0xC0: return '`';
    case 0xDB: return '[';
    case 0xDC: return '\\';
    case 0xDD: return ']';
    case 0xDE: return '\'';
    case 0xE2: return '\\';
    default:   return 0;
    }
}

} // namespace

//------------------------------------------------------------------------

String unicodeToKey(S32 codePoint)
{
    String s;
    // At least four upper-case hex digits: 0x41 gives "U+0041", 0x1F600 gives "U+1F600". Key names
    // are compared as text and keyToUnicode rejects lower-case digits, so the format must stay
    // exact.
    s.setFormat("U+%04X", (U32)codePoint);
    return s;
}

//------------------------------------------------------------------------

S32 keyToUnicode(const String& key)
{
    const char* p = key.getPtr();
    // Named keys such as "Enter" or "Up" stop here with 0. For an empty key the first test already
    // succeeds on the terminator, so the second character is not read.
    if (p[0] != 'U' || p[1] != '+')
        return 0;

    S32 value = 0;
    for (p += 2; *p; p++)
    {
        S32 digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return 0;
        value = value * 16 + digit;
        // Testing after every digit keeps the next multiplication by 16 well inside S32, however
        // long the text is. "U+10FFFF" passes; "U+110000" gives 0.
        if (value > 0x10FFFF)
            return 0;
    }
    return value;
}

//------------------------------------------------------------------------

String vkeyToKey(U32 vkey)
{
    // The table goes first because its codes are not characters: 0x2E is the Delete key here, not
    // '.'. Keypad digits share the names of the main row, so 0x61 and '1' both give "U+0031".
    for (const VKeyName& e : s_vkeyNames)
        if (e.vkey == vkey)
            return String(e.name);
    // For example 0xBA gives ';' and so "U+003B"; a code unknown to both steps gives 0 and so an
    // empty name.
    return layoutCharToKey(usLayoutChar(vkey));
}

//------------------------------------------------------------------------

String layoutCharToKey(U32 layoutChar)
{
    // Zero means that the key has no character; without this test it would be named "U+0000".
    if (layoutChar == 0)
        return String();
    // The flag is masked off before the comparison: 0x8000005E matches 0x5E and gives "U+0302",
    // while a plain 0x5E skips the table and gives "U+005E".
    if (layoutChar & DeadKeyBit)
        for (const DeadKey& d : s_deadKeys)
            if ((layoutChar & ~DeadKeyBit) == d.spacing)
                return unicodeToKey((S32)d.combining);
    return unicodeToKey((S32)layoutChar);
}

//------------------------------------------------------------------------

} // namespace FW
