// platform/sdl/SdlClipboardImage.cpp: the clipboard's picture, read from the X selection (SDL offers text only).
#include "platform/WindowSystem.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace FW
{
namespace platform
{

namespace
{

const int   s_pasteTimeoutMs    = 3000;         // for the whole paste, pieces included: a slower owner offers nothing
const long  s_chunkWords        = 1 << 16;      // 256 KiB per property read

// The picture types asked for, in order of preference, and the type each is reported as.
const char* const s_imageTargets[][2] =
{
    { "image/png",      "image/png" },
    { "image/bmp",      "image/bmp" },
    { "image/x-bmp",    "image/bmp" },
    { "image/x-ms-bmp", "image/bmp" },
};

using Clock = std::chrono::steady_clock;

// One conversion in progress: the window that receives the selection's data in its property.
struct Requestor
{
    Display*            display;
    Window              window;
    Atom                selection;
    Atom                property;
    int                 wanted;         // SelectionNotify or PropertyNotify
    Clock::time_point   deadline;       // of the whole paste
};

// The events that answer the requestor; a SelectionRequest for it means this process owns the selection.
Bool isAnswer(Display*, XEvent* e, XPointer arg)
{
    const Requestor& r = *(const Requestor*)arg;
    switch (e->type)
    {
    case SelectionNotify:   return r.wanted == SelectionNotify && e->xselection.requestor == r.window;
    case PropertyNotify:    return r.wanted == PropertyNotify && e->xproperty.window == r.window && e->xproperty.atom == r.property;
    case SelectionRequest:  return e->xselectionrequest.requestor == r.window;
    default:                return False;
    }
}

// Takes the next answer of the wanted type; false once the paste's deadline has passed, or when the owner is
// this process: its SDL side answers only from the event loop that is waiting here.
bool waitAnswer(Requestor& r, int wanted, XEvent& e)
{
    r.wanted = wanted;
    for (;;)
    {
        // Checked before every event too, so that an owner flooding events cannot outrun it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        if (XCheckIfEvent(r.display, &e, isAnswer, (XPointer)&r))
        {
            if (e.type == SelectionRequest)
                return false;
            if (e.type == PropertyNotify && e.xproperty.state != PropertyNewValue)
                continue;
            return true;
        }
        pollfd p = { ConnectionNumber(r.display), POLLIN, 0 };
        poll(&p, 1, (int)std::min<long long>(left, 10));
    }
}

// Every event about the requestor's window, whatever its type.
Bool isAboutRequestor(Display*, XEvent* e, XPointer arg)
{
    Window window = *(const Window*)arg;
    return e->xany.window == window || (e->type == SelectionRequest && e->xselectionrequest.requestor == window);
}

// Destroys the requestor's window, with its property and the owner's interest in it, and drops what is queued
// for it: the late answers of an abandoned transfer. Any still on their way find no window, and the next paste
// asks with a new one. No round trip: an owner that floods the window must not make this wait for its backlog.
void destroyRequestor(Requestor& r)
{
    XDestroyWindow(r.display, r.window);
    XFlush(r.display);
    XEvent e;
    for (int queued = XQLength(r.display); queued > 0; queued--)
        if (!XCheckIfEvent(r.display, &e, isAboutRequestor, (XPointer)&r.window))
            break;
}

// Drops the answers already queued for the requestor (the property changes of an earlier reply); an owner that
// keeps sending them is cut off by the deadline.
void dropAnswers(Requestor& r)
{
    XEvent e;
    r.wanted = PropertyNotify;
    while (Clock::now() < r.deadline && XCheckIfEvent(r.display, &e, isAnswer, (XPointer)&r)) {}
}

// Appends the requestor's property, 8-bit data of at most maxBytes in all, and deletes it; false (nothing
// appended) when it cannot be read, is not 8-bit data or would pass maxBytes.
bool readProperty(Requestor& r, S64 maxBytes, Array<U8>& data)
{
    S32 start = data.getSize();
    bool ok = true;
    for (long offset = 0;;)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* bytes = nullptr;
        ok = XGetWindowProperty(r.display, r.window, r.property, offset, s_chunkWords, False, AnyPropertyType,
                                &type, &format, &count, &after, &bytes) == Success;
        // The whole size is known at the first read: a property beyond the limit is refused before any of it is kept.
        ok = ok && (type == None || (format == 8 && (S64)data.getSize() + (S64)count + (S64)after <= maxBytes));
        if (ok && count)
            data.add(bytes, (S32)count);
        if (bytes)
            XFree(bytes);
        if (!ok || after == 0)
            break;
        offset += (long)(count / 4);
    }
    XDeleteProperty(r.display, r.window, r.property);
    XFlush(r.display);
    if (!ok)
        data.resize(start);
    return ok;
}

// The type of the requestor's property, and its first 32-bit item when it has 32-bit items (-1: none).
Atom getPropertyType(Requestor& r, long& firstItem)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    firstItem = -1;
    if (XGetWindowProperty(r.display, r.window, r.property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &bytes) != Success)
        type = None;
    else if (format == 32 && count >= 1)
        firstItem = *(const long*)bytes;   // 32-bit items come as longs
    if (bytes)
        XFree(bytes);
    return type;
}

// Asks the selection's owner for the target and returns its type in type; false when it refuses or does not answer.
bool convert(Requestor& r, Atom target, XEvent& e)
{
    dropAnswers(r);
    XConvertSelection(r.display, r.selection, target, r.property, r.window, CurrentTime);
    XFlush(r.display);
    return waitAnswer(r, SelectionNotify, e) && e.xselection.property != None;
}

// The targets the owner offers.
bool readTargets(Requestor& r, Array<Atom>& targets)
{
    XEvent e;
    if (!convert(r, XInternAtom(r.display, "TARGETS", False), e))
        return false;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    Atom type = None;
    bool ok = XGetWindowProperty(r.display, r.window, r.property, 0, 1024, True, XA_ATOM, &type, &format, &count,
                                 &after, &bytes) == Success && type == XA_ATOM && format == 32;
    if (ok)
        targets.add((const Atom*)bytes, (S32)count);   // 32-bit items come as longs
    if (bytes)
        XFree(bytes);
    return ok;
}

// The target's data, directly or in INCR pieces, of at most maxBytes.
bool readTarget(Requestor& r, Atom target, S64 maxBytes, Array<U8>& data)
{
    XEvent e;
    if (!convert(r, target, e))
        return false;
    // The notify's own property change is queued before it; the INCR pieces must not be mistaken for it.
    dropAnswers(r);
    long announced = -1;
    Atom type = getPropertyType(r, announced);
    if (type == None)
        return false;
    if (type != XInternAtom(r.display, "INCR", False))
        return readProperty(r, maxBytes, data) && data.getSize() > 0;

    // INCR: the announcement gives a lower bound of the size; deleting it asks for the first piece, and a
    // piece of length 0 ends the data.
    XDeleteProperty(r.display, r.window, r.property);
    XFlush(r.display);
    if (announced > maxBytes)
        return false;
    for (;;)
    {
        if (!waitAnswer(r, PropertyNotify, e))
            return false;
        S32 before = data.getSize();
        if (!readProperty(r, maxBytes, data))
            return false;
        if (data.getSize() == before)
            return data.getSize() > 0;
    }
}

} // namespace

//------------------------------------------------------------------------

bool getClipboardImage(NativeWindow* window, S64 maxBytes, Array<U8>& data, String& mimeType)
{
    data.reset();
    mimeType.set("");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!isVideoInitialized() || !window || !SDL_GetWindowWMInfo((SDL_Window*)window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return false;

    Display* display = info.info.x11.display;
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == None)
        return false;

    // A window of our own receives the data, so that SDL's windows see none of the conversion.
    Requestor r = {};
    r.display = display;
    r.selection = clipboard;
    r.property = XInternAtom(display, "FW_CLIPBOARD_IMAGE", False);
    r.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    r.deadline = Clock::now() + std::chrono::milliseconds(s_pasteTimeoutMs);
    XSelectInput(display, r.window, PropertyChangeMask);

    Array<Atom> targets;
    bool ok = false;
    if (readTargets(r, targets))
        for (const auto& t : s_imageTargets)
        {
            Atom target = XInternAtom(display, t[0], True);
            bool offered = false;
            for (Atom a : targets)
                offered |= (target != None && a == target);
            if (!offered)
                continue;
            ok = readTarget(r, target, maxBytes, data);
            if (ok)
                mimeType.set(t[1]);
            break;
        }

    destroyRequestor(r);
    if (!ok)
        data.reset();
    return ok;
}

} // namespace platform
} // namespace FW
