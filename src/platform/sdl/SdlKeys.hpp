// platform/sdl/SdlKeys.hpp: SDL key codes turned straight into the framework's key names.
#pragma once

#include "base/String.hpp"

namespace FW
{
namespace platform
{

// The key name of an SDL key code (SDL_Keycode): word names for the named keys, "U+%04X" for the
// character of a printable key (a-z upper-cased, so 'a' is "U+0041"); empty when the key has no name.
String  sdlKeyToKey     (S32 sdlKeycode);
// The control character that Windows would type for the key (Enter 0x0D, Backspace 0x08, Tab 0x09,
// Escape 0x1B, Ctrl+letter 0x01-0x1A, Ctrl+[ \ ] 0x1B-0x1D); 0 when the key types none of them.
// SDL reports these keys as no text.
S32     sdlKeyToControlChar(S32 sdlKeycode, bool ctrl, bool alt);

} // namespace platform
} // namespace FW
