// platform/WindowSystem.hpp: the seam for native windows and their input events.
#pragma once

#include "base/Array.hpp"
#include "base/Math.hpp"
#include "base/String.hpp"

namespace FW
{
namespace platform
{

// A native top-level window (an SDL window in the SDL backend).
struct NativeWindow;

// What the window layer receives from the native event queue. Key names are already the framework's
// (gui/Keys.hpp); positions are client pixels with y down.
enum NativeEventType
{
    NativeEvent_None = 0,
    NativeEvent_Close,          // the user asked to close the window
    NativeEvent_KeyDown,        // key: name; repeat: auto-repeat; chars: control character it produces (0: none)
    NativeEvent_KeyUp,          // key: name
    NativeEvent_Text,           // text: UTF-8 characters typed
    NativeEvent_MouseMove,      // pos
    NativeEvent_ButtonDown,     // key: "!MouseLeft", "!MouseRight" or "!MouseMiddle"; pos
    NativeEvent_ButtonUp,       // the same
    NativeEvent_Wheel,          // wheel: units of 120 per notch, positive forward
    NativeEvent_Leave,          // the pointer left the window
    NativeEvent_FocusGained,    // the window was activated
    NativeEvent_FocusLost,      // the window was deactivated
    NativeEvent_Expose,         // the window must be painted again (shown, uncovered or resized)
    NativeEvent_DropBegin,      // a drop of files starts
    NativeEvent_DropFile,       // text: one dropped file name
    NativeEvent_DropComplete,   // the drop is complete
    NativeEvent_Wake,           // no content: wakes a blocked waitEvent
};

struct NativeEvent
{
    S32         type        = NativeEvent_None;
    U32         windowId    = 0;        // getWindowId of the target window (0: none)
    String      key;
    bool        repeat      = false;
    S32         chars       = 0;
    Vec2i       pos         = Vec2i(0, 0);
    S32         wheel       = 0;
    String      text;
    bool        ctrl        = false;    // modifier state when the event was made
    bool        shift       = false;
};

// Starts the video system once (signal handlers off, so Ctrl+C ends the process as on a console).
// Returns false and sets the error when there is no display.
bool            initVideo           (void);
// Whether initVideo succeeded.
bool            isVideoInitialized  (void);
// Name of the video driver in use ("x11", "offscreen"...), "" before initVideo.
const char*     getVideoDriver      (void);
// Closes the video system (after the last window); initVideo may start it again.
void            deinitVideo         (void);

// Creates a hidden, resizable OpenGL window titled "Anonymous window" at (1, 1) with the given client
// size, for the pixel format last set with setGLWindowFormat. Returns null and sets the error on failure.
NativeWindow*   createWindow        (Vec2i size);
// Destroys a window (null: nothing).
void            destroyWindow       (NativeWindow* window);
// The window's id, as NativeEvent::windowId carries it.
U32             getWindowId         (NativeWindow* window);

void            setWindowTitle      (NativeWindow* window, const char* title);
// Sets the client size without moving the window.
void            setWindowSize       (NativeWindow* window, Vec2i size);
// The client size in pixels (drawable pixels; no high-DPI scaling).
Vec2i           getWindowSize       (NativeWindow* window);
// Window position (top-left of the client area) in desktop pixels.
Vec2i           getWindowPos        (NativeWindow* window);
void            setWindowPos        (NativeWindow* window, Vec2i pos);
void            showWindow          (NativeWindow* window, bool visible);
// Covers the desktop (borderless) or returns to the windowed state.
void            setWindowFullScreen (NativeWindow* window, bool fullScreen);
// Captures the mouse (input outside the window still arrives) or releases it.
void            setMouseCapture     (bool capture);
// Shows or hides the mouse cursor over every window.
void            showCursor          (bool visible);

// Takes the next queued event without waiting; false when the queue is empty.
bool            pollEvent           (NativeEvent& event);
// Blocks until an event arrives and takes it.
void            waitEvent           (NativeEvent& event);
// Queues a NativeEvent_Wake for the window (tests and other threads use it to end a wait).
void            postWakeEvent       (U32 windowId);
// Queues a NativeEvent_Close for the window, as if the user had asked to close it.
void            postCloseEvent      (U32 windowId);

// The clipboard's text ("" when it holds none).
String          getClipboardText    (void);
// The clipboard's picture as the bytes of an image file, asked of its owner for the window: image/png when it
// is offered, else image/bmp (mimeType says which). False, with data empty and no error set, when the
// clipboard offers neither, its owner has not handed over the whole picture within three seconds (however it
// paces its pieces) or the data would pass maxBytes.
bool            getClipboardImage   (NativeWindow* window, S64 maxBytes, Array<U8>& data, String& mimeType);

} // namespace platform
} // namespace FW
