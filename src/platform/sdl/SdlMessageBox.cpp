// platform/sdl/SdlMessageBox.cpp: the message box on SDL2: the fatal failure's and every Window::showMessageDialog.
#include "platform/MessageBox.hpp"
#include "base/Error.hpp"
#include "platform/Process.hpp"

#include <SDL.h>

namespace FW
{
namespace platform
{

//------------------------------------------------------------------------

void showMessageBox(const char* title, const char* text)
{
    // Without a display SDL would try zenity and fail after a delay; a fatal failure has printed its text already.
    if (!hasDisplay())
        return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

//------------------------------------------------------------------------

void installFailMessageBox(void)
{
    setFailMessageBoxFunc(showMessageBox);
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW
