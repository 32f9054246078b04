// gui/Keys.hpp: key names, the strings by which keys, mouse buttons and wheel steps reach listeners.
#pragma once

#include "base/String.hpp"

namespace FW
{

// A key that produces a character is named "U+%04X" after its code point (upper-case hex, at least
// four digits), and so are the keys whose DOM Level 3 identifier is a control character: Escape "U+001B",
// Backspace "U+0008", Tab "U+0009", Delete "U+007F" and Cancel "U+0018". Other keys have the word names of
// W3C DOM Level 3 key identifiers. The pointer names below come from the window, not from these functions.
#define FW_KEY_MOUSE_LEFT   "!MouseLeft"
#define FW_KEY_MOUSE_RIGHT  "!MouseRight"
#define FW_KEY_MOUSE_MIDDLE "!MouseMiddle"
#define FW_KEY_WHEEL_UP     "!WheelUp"
#define FW_KEY_WHEEL_DOWN   "!WheelDown"

// Returns "U+%04X" of the code point.
String  unicodeToKey    (S32 codePoint);
// Returns the code point of a "U+" name read as upper-case hex digits; 0 for any other name, a name
// with another character, "U+" without digits, or a value above 0x10FFFF.
S32     keyToUnicode    (const String& key);
// Returns the name of a Win32 virtual-key code: the fixed table first, then the character of the key
// on a US layout; empty when the key has no name.
String  vkeyToKey       (U32 vkey);
// Returns the name of a layout character as the keyboard layout reports it: empty for 0; a dead key
// (top bit set) of a known spacing accent is named after its combining mark; anything else "U+%04X"
// of the value as given.
String  layoutCharToKey (U32 layoutChar);

} // namespace FW
