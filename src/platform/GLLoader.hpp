// platform/GLLoader.hpp: the seam through which the import table finds OpenGL entry points and the swap-interval control.
#pragma once

namespace FW
{
namespace platform
{

// Returns the address of a GL function by name, or null. SDL_GL_GetProcAddress in windows,
// eglGetProcAddress in headless tests; such loaders may return a stub for any "gl" name.
typedef void*   (*GLProcLoader)         (const char* name);
// Sets the swap interval of the current context; returns whether it was accepted.
typedef bool    (*SwapIntervalSetter)   (int interval);

// Installs the GL loader (null: none). GLContext::staticInit and the headless GL test fixture set it
// before the first initGLImports; the table reads it only there.
void                setGLProcLoader         (GLProcLoader loader);
// The installed GL loader, or null.
GLProcLoader        getGLProcLoader         (void);

// Installs the swap-interval control behind wglSwapIntervalEXT (null: none, so the entry is unavailable).
void                setSwapIntervalSetter   (SwapIntervalSetter setter);
// The installed swap-interval control, or null.
SwapIntervalSetter  getSwapIntervalSetter   (void);

} // namespace platform
} // namespace FW
