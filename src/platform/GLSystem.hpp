// platform/GLSystem.hpp: the seam for OpenGL contexts on native windows, and their pixel formats.
#pragma once

#include "base/Array.hpp"
#include "platform/WindowSystem.hpp"

namespace FW
{
namespace platform
{

// A native OpenGL context (an SDL GL context in the SDL backend).
struct NativeGLContext;

// One framebuffer configuration the display offers, as the GL layer scores it.
struct PixelFormat
{
    S32 drawToWindow    = 0;    // 1: can render to a window
    S32 rgba            = 0;    // 1: RGBA (not colour-index)
    S32 doubleBuffer    = 0;
    S32 supportGL       = 0;
    S32 stereo          = 0;
    S32 acceleration    = 0;    // 0: full, 1: generic (slow), 2: none, the distances of the WGL enumerants
    S32 depthBits       = 0;
    S32 stencilBits     = 0;
    S32 samples         = 0;
    S32 accumBits       = 0;
    S32 auxBuffers      = 0;
    S32 overlays        = 0;
    S32 underlays       = 0;
    S32 redBits         = 0;
    S32 greenBits       = 0;
    S32 blueBits        = 0;
    S32 alphaBits       = 0;
};

// Lists the display's configurations (the index in the array is the format index). Returns false
// when the display offers no such query (then the caller makes the default request).
bool                queryPixelFormats   (Array<PixelFormat>& formats);
// The format that later createWindow calls use (null: 8/8/8/8 colour, 24 depth, 8 stencil, double).
void                setGLWindowFormat   (const PixelFormat* format);

// Creates an OpenGL 4.5 (at least 4.3) compatibility context for the window, sharing objects with
// the current context when share is set, and makes it current. Null and the error set on failure.
NativeGLContext*    createGLContext     (NativeWindow* window, bool share);
// Deletes a context; it must not be current.
void                deleteGLContext     (NativeGLContext* context);
// Makes the context current on the window (both null: none). False and the error set on failure.
bool                makeGLCurrent       (NativeWindow* window, NativeGLContext* context);
// Presents the window's back buffer.
void                swapGLWindow        (NativeWindow* window);
// Sets the swap interval of the current context; false when the driver refuses (never fatal).
bool                setGLSwapInterval   (int interval);
// The address of a GL function of the window system's driver, or null.
void*               getGLProcAddress    (const char* name);
// Whether a context that this seam did not make is current on the thread (a headless test context).
bool                isForeignGLContextCurrent(void);

} // namespace platform
} // namespace FW
