// platform/null/NullWindowSystem.cpp: the do-nothing window, GL and message-box backend: no window can be made.
#include "platform/GLSystem.hpp"
#include "platform/MessageBox.hpp"
#include "platform/WindowSystem.hpp"
#include "base/Error.hpp"

namespace FW
{
namespace platform
{

// Fails on each call and keeps no state, so a retry gives the same answer and isVideoInitialized
// stays false.
bool            initVideo           (void)                          { setError("initVideo(): No window system in this build!"); return false; }
bool            isVideoInitialized  (void)                          { return false; }
const char*     getVideoDriver      (void)                          { return ""; }
void            deinitVideo         (void)                          {}
// Null comes with an error text, so a caller can report the failure. The window functions below
// ignore their window argument, which makes that null harmless to them.
NativeWindow*   createWindow        (Vec2i)                         { setError("createWindow(): No window system in this build!"); return nullptr; }
void            destroyWindow       (NativeWindow*)                 {}
// 0 is the id that NativeEvent::windowId uses for no window.
U32             getWindowId         (NativeWindow*)                 { return 0; }
void            setWindowTitle      (NativeWindow*, const char*)    {}
void            setWindowSize       (NativeWindow*, Vec2i)          {}
Vec2i           getWindowSize       (NativeWindow*)                 { return Vec2i(0, 0); }
Vec2i           getWindowPos        (NativeWindow*)                 { return Vec2i(0, 0); }
void            setWindowPos        (NativeWindow*, Vec2i)          {}
void            showWindow          (NativeWindow*, bool)           {}
void            setWindowFullScreen (NativeWindow*, bool)           {}
void            setMouseCapture     (bool)                          {}
void            showCursor          (bool)                          {}
// Leaves event as it was; false ends a loop that drains the queue at its first call.
bool            pollEvent           (NativeEvent&)                  { return false; }
// Returns at once, because postWakeEvent queues nothing here and no event could end a wait. The
// assignment wipes what the caller's event held before: type becomes NativeEvent_None and windowId
// 0.
void            waitEvent           (NativeEvent& event)            { event = NativeEvent(); }
void            postWakeEvent       (U32)                           {}
void            postCloseEvent      (U32)                           {}
String          getClipboardText    (void)                          { return String(); }
// Both outputs are emptied, so a caller that reuses them sees no earlier picture. No error is set,
// since a missing picture is an ordinary answer.
bool            getClipboardImage   (NativeWindow*, S64, Array<U8>& data, String& mimeType) { data.reset(); mimeType.set(""); return false; }

bool            queryPixelFormats   (Array<PixelFormat>& formats)   { formats.clear(); return false; }
void            setGLWindowFormat   (const PixelFormat*)            {}
NativeGLContext* createGLContext    (NativeWindow*, bool)           { setError("createGLContext(): No window system in this build!"); return nullptr; }
void            deleteGLContext     (NativeGLContext*)              {}
// Only a real context fails. A null context, which asks for none to be current, returns true and
// sets no error, so cleanup code can release unconditionally.
bool            makeGLCurrent       (NativeWindow*, NativeGLContext* context) { if (context) setError("makeGLCurrent(): No window system in this build!"); return !context; }
void            swapGLWindow        (NativeWindow*)                 {}
bool            setGLSwapInterval   (int)                           { return false; }
// Null for every name, so a caller has to test the pointer before calling through it.
void*           getGLProcAddress    (const char*)                   { return nullptr; }
bool            isForeignGLContextCurrent(void)                     { return false; }

// Drops the text and returns without waiting for anyone.
void            showMessageBox      (const char*, const char*)      {}
void            installFailMessageBox(void)                         {}

} // namespace platform
} // namespace FW
