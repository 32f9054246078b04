// platform/sdl/SdlGLSystem.cpp: OpenGL contexts on SDL windows, and the display's GLX configurations.
#include "platform/GLSystem.hpp"
#include "base/Error.hpp"

#include <EGL/egl.h>
#include <GL/glx.h>
#include <SDL.h>
#include <SDL_syswm.h>

namespace FW
{
namespace platform
{

namespace
{

// Stores a requested pixel format, turns it into SDL's GL attributes, and creates, binds, swaps
// and deletes contexts through SDL. The attributes are state global to SDL: setGLWindowFormat()
// must run after video is initialised and before the window is created, because SDL picks the X
// visual at creation. createGLContext() then adds the version and sharing attributes just before
// it asks for a context. Apart from that path, queryPixelFormats() lists the display's GLX
// configurations, and isForeignGLContextCurrent() looks for an EGL context that SDL does not own.
PixelFormat s_windowFormat;
bool        s_hasWindowFormat = false;

// The attributes that SDL reads when it creates a window and picks its visual.
void applyWindowFormat(void)
{
    PixelFormat f;
    if (s_hasWindowFormat)
        f = s_windowFormat;
    else
    {
        f.doubleBuffer = 1;
        f.redBits = f.greenBits = f.blueBits = f.alphaBits = 8;
        f.depthBits = 24;
        f.stencilBits = 8;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, f.redBits);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, f.greenBits);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, f.blueBits);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, f.alphaBits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, f.depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, f.stencilBits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, f.doubleBuffer ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_STEREO, f.stereo ? 1 : 0);
    // A sample count of 0 or 1 means no multisampling, so both attributes go to 0; 4 samples give
    // one buffer with 4 samples. Writing the zeros matters because SDL keeps the values of an
    // earlier call.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, f.samples > 1 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, f.samples > 1 ? f.samples : 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
}

typedef GLXFBConfig* (*GetFBConfigsFunc)(Display*, int, int*);
typedef int (*GetFBConfigAttribFunc)(Display*, GLXFBConfig, int, int*);

} // namespace

//------------------------------------------------------------------------

bool queryPixelFormats(Array<PixelFormat>& formats)
{
    // Cleared before the first early return, so a false result leaves the list empty.
    formats.clear();
    if (!isVideoInitialized())
        return false;

    // The X display comes from any SDL window; a throw-away one is cheap and hidden.
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    if (!probe)
        return false;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo() needs the caller's SDL version filled in first and fails without it.
    SDL_VERSION(&info.version);
    bool isX11 = SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11;
    Display* display = isX11 ? info.info.x11.display : nullptr;
    // The display connection belongs to SDL's video subsystem, not to the window, so the pointer
    // outlives the probe.
    SDL_DestroyWindow(probe);
    if (!display)
        return false;

    // Fetched at run time, so this code needs no link to the GLX library; the casts must match the
    // real GLX signatures.
    GetFBConfigsFunc getConfigs = (GetFBConfigsFunc)SDL_GL_GetProcAddress("glXGetFBConfigs");
    GetFBConfigAttribFunc getAttrib = (GetFBConfigAttribFunc)SDL_GL_GetProcAddress("glXGetFBConfigAttrib");
    if (!getConfigs || !getAttrib)
        return false;

    int num = 0;
    GLXFBConfig* configs = getConfigs(display, DefaultScreen(display), &num);
    if (!configs)
        return false;

    for (int i = 0; i < num; i++)
    {
        // An attribute that cannot be read stays 0, which the fields below take as absent or
        // unsupported.
        auto get = [&](int attrib) { int v = 0; getAttrib(display, configs[i], attrib, &v); return v; };
        PixelFormat& f = formats.add();
        // A configuration can claim window support and yet have no X visual (ID 0); no X window
        // can be made from it, so both conditions are needed.
        f.drawToWindow  = ((get(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) && get(GLX_VISUAL_ID) != 0) ? 1 : 0;
        f.rgba          = (get(GLX_RENDER_TYPE) & GLX_RGBA_BIT) ? 1 : 0;
        f.doubleBuffer  = get(GLX_DOUBLEBUFFER) ? 1 : 0;
        f.supportGL     = 1;
        f.stereo        = get(GLX_STEREO) ? 1 : 0;
        int caveat      = get(GLX_CONFIG_CAVEAT);
        f.acceleration  = (caveat == GLX_SLOW_CONFIG) ? 1 : 0;
        f.depthBits     = get(GLX_DEPTH_SIZE);
        f.stencilBits   = get(GLX_STENCIL_SIZE);
        f.samples       = get(GLX_SAMPLE_BUFFERS) ? get(GLX_SAMPLES) : 0;
        // One total over the four channels: 16 bits each give 64.
        f.accumBits     = get(GLX_ACCUM_RED_SIZE) + get(GLX_ACCUM_GREEN_SIZE) + get(GLX_ACCUM_BLUE_SIZE) + get(GLX_ACCUM_ALPHA_SIZE);
        f.auxBuffers    = get(GLX_AUX_BUFFERS);
        int level       = get(GLX_LEVEL);
        f.overlays      = (level > 0) ? 1 : 0;
        f.underlays     = (level < 0) ? 1 : 0;
        f.redBits       = get(GLX_RED_SIZE);
        f.greenBits     = get(GLX_GREEN_SIZE);
        f.blueBits      = get(GLX_BLUE_SIZE);
        f.alphaBits     = get(GLX_ALPHA_SIZE);
    }
    // libX11 is SDL's run-time dependency, not a link dependency of ours.
    static void* x11 = SDL_LoadObject("libX11.so.6");
    typedef int (*XFreeFunc)(void*);
    // GLX hands the array over as one allocation that the caller must release with XFree. The
    // formats hold copied values, so nothing refers to it afterwards.
    XFreeFunc xFree = x11 ? (XFreeFunc)SDL_LoadFunction(x11, "XFree") : nullptr;
    if (xFree)
        xFree(configs);
    return formats.getSize() != 0;
}

//------------------------------------------------------------------------

void setGLWindowFormat(const PixelFormat* format)
{
    // Null drops the stored request and brings back the defaults: double buffering, 8 bits per
    // colour channel, 24 depth and 8 stencil bits. Windows that exist already keep their visual.
    s_hasWindowFormat = (format != nullptr);
    if (format)
        s_windowFormat = *format;
    applyWindowFormat();
}

//------------------------------------------------------------------------

NativeGLContext* createGLContext(NativeWindow* window, bool share)
{
    // Sharing is with the context current at this moment, so the caller must make the partner
    // current first. The attribute is written on both paths because SDL would otherwise keep the
    // last call's value.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);

    // 4.6 is refused by llvmpipe; 4.3 is the least the demo's compute shaders need.
    SDL_GLContext ctx = nullptr;
    // Tries 4.5, 4.4 and 4.3 in turn and stops at the first context that SDL returns.
    for (int minor = 5; minor >= 3 && !ctx; minor--)
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
        ctx = SDL_GL_CreateContext((SDL_Window*)window);
    }
    if (!ctx)
    {
        // SDL's error text here comes from the last attempt, the one for 4.3.
        setError("SDL_GL_CreateContext() failed!\n%s", SDL_GetError());
        return nullptr;
    }
    return (NativeGLContext*)ctx;
}

//------------------------------------------------------------------------

void deleteGLContext(NativeGLContext* context)
{
    if (context)
        SDL_GL_DeleteContext((SDL_GLContext)context);
}

//------------------------------------------------------------------------

bool makeGLCurrent(NativeWindow* window, NativeGLContext* context)
{
    // A null context releases the current one. SDL returns 0 on success.
    if (SDL_GL_MakeCurrent((SDL_Window*)window, (SDL_GLContext)context) != 0)
    {
        setError("%s", SDL_GetError());
        return false;
    }
    return true;
}

//------------------------------------------------------------------------

void swapGLWindow(NativeWindow* window)
{
    SDL_GL_SwapWindow((SDL_Window*)window);
}

//------------------------------------------------------------------------

bool setGLSwapInterval(int interval)
{
    // Acts on the current context, so one must be current; false also tells that the driver
    // refuses the interval.
    return SDL_GL_SetSwapInterval(interval) == 0;
}

//------------------------------------------------------------------------

void* getGLProcAddress(const char* name)
{
    return SDL_GL_GetProcAddress(name);
}

//------------------------------------------------------------------------

bool isForeignGLContextCurrent(void)
{
    // SDL is asked first because it may itself run on EGL, and its own context would then look
    // foreign to the EGL query below.
    if (isVideoInitialized() && SDL_GL_GetCurrentContext())
        return false;
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW
