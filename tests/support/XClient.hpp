// support/XClient.hpp: what the tests' own X connections do to the windows under test: their X windows, synthetic
// keys, the clipboard owner's name and a selection owner's reply. Header only, for test binaries that link Xlib and
// SDL; include it after gtest (Xlib's macros).
#pragma once

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace FW
{
namespace test
{

// An X error handler that ignores every error: a window under test may go at any moment.
inline int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The X window under an SDL window (Window::getNative), or 0 when it is not an X11 window.
inline ::Window xWindowOf(void* sdlWindow)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo((SDL_Window*)sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// Runs step (a round of the window's events and a frame) until done holds, 10 ms apart, for at most ms milliseconds.
inline bool pumpUntil(const std::function<void()>& step, const std::function<bool()>& done, int ms)
{
    for (int i = 0; i < ms / 10; i++)
    {
        step();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sends target a synthetic press or release of the key sym with the modifier state, stamped with time; not flushed.
inline void sendXKey(Display* x, ::Window target, KeySym sym, bool press, unsigned int state, Time time)
{
    XKeyEvent e = {};
    e.type = press ? KeyPress : KeyRelease;
    e.display = x;
    e.window = target;
    e.root = DefaultRootWindow(x);
    e.subwindow = None;
    e.time = time;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(x, sym);
    e.state = state;
    XSendEvent(x, target, True, press ? KeyPressMask : KeyReleaseMask, (XEvent*)&e);
}

// Sends target a synthetic press or release of the mouse button at window pixel (px, py) with the button and
// modifier state, stamped with time; not flushed.
inline void sendXButton(Display* x, ::Window target, unsigned int button, bool press, int px, int py, unsigned int state, Time time)
{
    XButtonEvent e = {};
    e.type = press ? ButtonPress : ButtonRelease;
    e.display = x;
    e.window = target;
    e.root = DefaultRootWindow(x);
    e.time = time;
    e.x = px;
    e.y = py;
    e.state = state;
    e.button = button;
    e.same_screen = True;
    XSendEvent(x, target, True, press ? ButtonPressMask : ButtonReleaseMask, (XEvent*)&e);
}

// Whether the CLIPBOARD selection is owned by a window named name; an owner going away meanwhile is not.
inline bool clipboardOwnedBy(Display* x, const char* name)
{
    ::Window owner = XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False));
    if (owner == None)
        return false;
    XErrorHandler old = XSetErrorHandler(ignoreXErrors);
    char* ownerName = nullptr;
    bool named = XFetchName(x, owner, &ownerName) && ownerName && std::strcmp(ownerName, name) == 0;
    if (ownerName)
        XFree(ownerName);
    XSync(x, False);
    XSetErrorHandler(old);
    return named;
}

// Answers req with a SelectionNotify naming property (req.property once the data is stored there, None to refuse it);
// not flushed.
inline void sendSelectionNotify(Display* x, const XSelectionRequestEvent& req, Atom property)
{
    XSelectionEvent reply = {};
    reply.type = SelectionNotify;
    reply.display = x;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.property = property;
    reply.time = req.time;
    XSendEvent(x, req.requestor, False, NoEventMask, (XEvent*)&reply);
}

} // namespace test
} // namespace FW
