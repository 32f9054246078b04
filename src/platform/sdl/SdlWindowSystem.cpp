// platform/sdl/SdlWindowSystem.cpp: native windows and input events on SDL2.
#include "platform/WindowSystem.hpp"
#include "base/Error.hpp"
#include "platform/sdl/SdlKeys.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace FW
{
namespace platform
{

namespace
{

bool    s_videoInitialized  = false;
U32     s_userEventType     = 0;        // SDL user events: code 0 wakes, code 1 closes

// Whether a window manager runs on the window's X display (it names itself on the root window). Without one
// nobody acts on the full-screen request, yet SDL reports the screen's size for the window.
bool hasWindowManager(SDL_Window* w)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    Display* display = info.info.x11.display;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data);
    bool found = status == Success && type != None && count > 0;
    if (data)
        XFree(data);
    return found;
}

// Windows made to cover the screen by hand, because no window manager would do it.
SDL_Window* s_coveringWindow = nullptr;

enum UserCode
{
    UserCode_Wake  = 0,
    UserCode_Close = 1,
};

SDL_Window* sdl(NativeWindow* window) { return (SDL_Window*)window; }

// The translators of one kind of SDL event each: they fill in out (its modifiers already set) and return false for
// events the window layer does not use.

bool translateWindowEvent(const SDL_WindowEvent& e, NativeEvent& out)
{
    out.windowId = e.windowID;
    switch (e.event)
    {
    case SDL_WINDOWEVENT_CLOSE:         out.type = NativeEvent_Close; return true;
    case SDL_WINDOWEVENT_FOCUS_GAINED:  out.type = NativeEvent_FocusGained; return true;
    case SDL_WINDOWEVENT_FOCUS_LOST:    out.type = NativeEvent_FocusLost; return true;
    case SDL_WINDOWEVENT_LEAVE:         out.type = NativeEvent_Leave; return true;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:      out.type = NativeEvent_Expose; return true;
    default:                            return false;
    }
}

// A key's own modifiers, not the keyboard's state, and on a press the control character it types.
bool translateKey(const SDL_KeyboardEvent& e, NativeEvent& out)
{
    out.windowId = e.windowID;
    out.type = (e.type == SDL_KEYDOWN) ? NativeEvent_KeyDown : NativeEvent_KeyUp;
    out.key = sdlKeyToKey(e.keysym.sym);
    out.repeat = (e.repeat != 0);
    out.ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    out.shift = (e.keysym.mod & KMOD_SHIFT) != 0;
    if (e.type == SDL_KEYDOWN)
        out.chars = sdlKeyToControlChar(e.keysym.sym, out.ctrl, (e.keysym.mod & KMOD_ALT) != 0);
    return true;
}

bool translateButton(const SDL_MouseButtonEvent& e, NativeEvent& out)
{
    out.windowId = e.windowID;
    out.type = (e.type == SDL_MOUSEBUTTONDOWN) ? NativeEvent_ButtonDown : NativeEvent_ButtonUp;
    out.pos = Vec2i(e.x, e.y);
    switch (e.button)
    {
    case SDL_BUTTON_LEFT:   out.key.set("!MouseLeft"); return true;
    case SDL_BUTTON_RIGHT:  out.key.set("!MouseRight"); return true;
    case SDL_BUTTON_MIDDLE: out.key.set("!MouseMiddle"); return true;
    default:                return false;
    }
}

bool translateWheel(const SDL_MouseWheelEvent& e, NativeEvent& out)
{
    out.windowId = e.windowID;
    out.type = NativeEvent_Wheel;
    // One notch is 120 units, as on Windows; fractional notches of smooth wheels accumulate.
    S32 units = (S32)(e.preciseY * 120.0f);
    if (units == 0)
        units = e.y * 120;
    out.wheel = (e.direction == SDL_MOUSEWHEEL_FLIPPED) ? -units : units;
    return true;
}

// Dropped files begin, come one by one and complete; dropped text is not used. SDL's copy of a name or text is
// freed here, whether used or not.
bool translateDrop(const SDL_DropEvent& e, NativeEvent& out)
{
    switch (e.type)
    {
    case SDL_DROPBEGIN:
        out.windowId = e.windowID;
        out.type = NativeEvent_DropBegin;
        return true;
    case SDL_DROPFILE:
        out.windowId = e.windowID;
        out.type = NativeEvent_DropFile;
        out.text.set(e.file);
        SDL_free(e.file);
        return true;
    case SDL_DROPTEXT:
        SDL_free(e.file);
        return false;
    default:    // SDL_DROPCOMPLETE
        out.windowId = e.windowID;
        out.type = NativeEvent_DropComplete;
        return true;
    }
}

// Turns one SDL event into ours; false for events the window layer does not use.
bool translate(const SDL_Event& e, NativeEvent& out)
{
    out = NativeEvent();
    SDL_Keymod mods = SDL_GetModState();
    out.ctrl = (mods & KMOD_CTRL) != 0;
    out.shift = (mods & KMOD_SHIFT) != 0;

    switch (e.type)
    {
    case SDL_WINDOWEVENT:       return translateWindowEvent(e.window, out);
    case SDL_KEYDOWN:
    case SDL_KEYUP:             return translateKey(e.key, out);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:     return translateButton(e.button, out);
    case SDL_MOUSEWHEEL:        return translateWheel(e.wheel, out);
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:      return translateDrop(e.drop, out);

    case SDL_TEXTINPUT:
        out.windowId = e.text.windowID;
        out.type = NativeEvent_Text;
        out.text.set(e.text.text);
        return true;

    case SDL_MOUSEMOTION:
        out.windowId = e.motion.windowID;
        out.type = NativeEvent_MouseMove;
        out.pos = Vec2i(e.motion.x, e.motion.y);
        return true;

    default:
        if (s_userEventType && e.type == s_userEventType)
        {
            out.windowId = e.user.windowID;
            out.type = (e.user.code == UserCode_Close) ? NativeEvent_Close : NativeEvent_Wake;
            return true;
        }
        return false;
    }
}

void pushUserEvent(U32 windowId, S32 code)
{
    if (!s_videoInitialized)
        return;
    SDL_Event e;
    SDL_zero(e);
    e.type = s_userEventType;
    e.user.windowID = windowId;
    e.user.code = code;
    SDL_PushEvent(&e);
}

} // namespace

//------------------------------------------------------------------------

bool initVideo(void)
{
    if (s_videoInitialized)
        return true;

    // Ctrl+C and SIGTERM must end the process as for any console program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Window pixels are drawable pixels.
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "1");
    // A full-screen window must stay up when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Closing the last window is the application's business, not a quit request.
    SDL_SetHint("SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0");
    // X11 unless the environment names a driver: SDL would otherwise fall back to "offscreen"
    // without a word when there is no display.
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (!driver || !*driver)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");

    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    {
        setError("SDL_InitSubSystem(SDL_INIT_VIDEO) failed!\n%s", SDL_GetError());
        return false;
    }
    s_videoInitialized = true;
    if (!s_userEventType)
    {
        U32 type = SDL_RegisterEvents(1);
        s_userEventType = (type == (U32)-1) ? 0 : type;
    }
    return true;
}

//------------------------------------------------------------------------

bool isVideoInitialized(void)
{
    return s_videoInitialized;
}

//------------------------------------------------------------------------

const char* getVideoDriver(void)
{
    const char* name = s_videoInitialized ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

//------------------------------------------------------------------------

void deinitVideo(void)
{
    if (!s_videoInitialized)
        return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s_videoInitialized = false;
}

//------------------------------------------------------------------------

NativeWindow* createWindow(Vec2i size)
{
    if (!initVideo())
        return nullptr;
    SDL_Window* w = SDL_CreateWindow("Anonymous window", 1, 1, size.x > 0 ? size.x : 1, size.y > 0 ? size.y : 1,
        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!w)
    {
        setError("%s", SDL_GetError());
        return nullptr;
    }
    return (NativeWindow*)w;
}

//------------------------------------------------------------------------

void destroyWindow(NativeWindow* window)
{
    if (s_coveringWindow == sdl(window))
        s_coveringWindow = nullptr;
    if (window)
        SDL_DestroyWindow(sdl(window));
}

//------------------------------------------------------------------------

U32 getWindowId(NativeWindow* window)
{
    return window ? SDL_GetWindowID(sdl(window)) : 0;
}

//------------------------------------------------------------------------

void setWindowTitle(NativeWindow* window, const char* title)
{
    SDL_SetWindowTitle(sdl(window), title);
}

//------------------------------------------------------------------------

void setWindowSize(NativeWindow* window, Vec2i size)
{
    SDL_SetWindowSize(sdl(window), size.x, size.y);
}

//------------------------------------------------------------------------

Vec2i getWindowSize(NativeWindow* window)
{
    int w = 0, h = 0;
    // Minimised windows report their last size; Windows reports an empty client area then.
    if (SDL_GetWindowFlags(sdl(window)) & SDL_WINDOW_MINIMIZED)
        return Vec2i(0, 0);
    SDL_GL_GetDrawableSize(sdl(window), &w, &h);
    return Vec2i(w, h);
}

//------------------------------------------------------------------------

Vec2i getWindowPos(NativeWindow* window)
{
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl(window), &x, &y);
    return Vec2i(x, y);
}

//------------------------------------------------------------------------

void setWindowPos(NativeWindow* window, Vec2i pos)
{
    SDL_SetWindowPosition(sdl(window), pos.x, pos.y);
}

//------------------------------------------------------------------------

void showWindow(NativeWindow* window, bool visible)
{
    if (visible)
        SDL_ShowWindow(sdl(window));
    else
        SDL_HideWindow(sdl(window));
}

//------------------------------------------------------------------------

void setWindowFullScreen(NativeWindow* window, bool fullScreen)
{
    SDL_Window* w = sdl(window);
    if (fullScreen && !hasWindowManager(w))
    {
        // Cover the screen with a borderless window: the X server itself moves and sizes it at once, so the
        // window really is the size that it reports.
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(w) < 0 ? 0 : SDL_GetWindowDisplayIndex(w), &bounds) == 0)
        {
            SDL_SetWindowBordered(w, SDL_FALSE);
            SDL_SetWindowPosition(w, bounds.x, bounds.y);
            SDL_SetWindowSize(w, bounds.w, bounds.h);
            s_coveringWindow = w;
            return;
        }
    }
    if (!fullScreen && s_coveringWindow == w)
    {
        s_coveringWindow = nullptr;
        SDL_SetWindowBordered(w, SDL_TRUE);
        return;
    }
    SDL_SetWindowFullscreen(w, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

//------------------------------------------------------------------------

void setMouseCapture(bool capture)
{
    // Refused when the window has no focus; capture is a convenience, never required.
    SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

//------------------------------------------------------------------------

void showCursor(bool visible)
{
    if (s_videoInitialized)
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

//------------------------------------------------------------------------

bool pollEvent(NativeEvent& event)
{
    if (!s_videoInitialized)
        return false;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (translate(e, event))
            return true;
    return false;
}

//------------------------------------------------------------------------

void waitEvent(NativeEvent& event)
{
    if (!s_videoInitialized)
    {
        event = NativeEvent();
        return;
    }
    SDL_Event e;
    for (;;)
    {
        if (!SDL_WaitEvent(&e))
        {
            event = NativeEvent();
            return;
        }
        if (translate(e, event))
            return;
    }
}

//------------------------------------------------------------------------

void postWakeEvent(U32 windowId)
{
    pushUserEvent(windowId, UserCode_Wake);
}

//------------------------------------------------------------------------

void postCloseEvent(U32 windowId)
{
    pushUserEvent(windowId, UserCode_Close);
}

//------------------------------------------------------------------------

String getClipboardText(void)
{
    String s;
    if (!s_videoInitialized)
        return s;
    char* text = SDL_GetClipboardText();
    if (text)
    {
        s.set(text);
        SDL_free(text);
    }
    return s;
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW
