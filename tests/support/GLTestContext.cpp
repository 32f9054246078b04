// support/GLTestContext.cpp: creates the EGL surfaceless context and joins it to the GL imports.
#include "support/GLTestContext.hpp"
#include "base/Imports.hpp"
#include "platform/GLLoader.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>     // for releasing a window's context before ours is made current
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

namespace FW
{

namespace
{

// Gives the tests one headless OpenGL context for the whole process and a framebuffer object to
// draw into, all held in one static record. The first acquire creates the context and its outcome
// is kept; later calls just make it current again if needed. GLTest acquires it in SetUp, and in
// TearDown frees the framebuffer, drains GL errors and lets the context go. The context itself
// lives on, so other GL state a test changes carries over to the next.
struct SharedContext
{
    bool        tried       = false;
    bool        ok          = false;
    std::string reason;
    std::string version;
    EGLDisplay  display     = EGL_NO_DISPLAY;
    EGLContext  context     = EGL_NO_CONTEXT;
    GLuint      fbo         = 0;
    GLuint      colorRb     = 0;
    GLuint      depthRb     = 0;
};

SharedContext s_ctx;

// Wraps eglGetProcAddress so that it returns a plain void*, the form the import loader is given.
void* eglLoader(const char* name)
{
    return (void*)eglGetProcAddress(name);
}

// A thread holds one current context of one API: a window's GLX context left current by an earlier
// test would make eglMakeCurrent fail, so it is released first.
bool makeCurrent(const SharedContext& c)
{
    if (glXGetCurrentContext())
        glXMakeCurrent(glXGetCurrentDisplay(), None, nullptr);
    // With no surface there is no usable default framebuffer, so a test must call bindFramebuffer
    // before it draws to or reads from the screen.
    return eglMakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c.context);
}

// Goes from display to config to context to GL imports. A failing step stores its reason and
// returns at once; what was obtained before it stays in the record.
bool create(SharedContext& c)
{
    // Surfaceless needs no X server, and so cannot race other tests for a display number.
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    // An extension entry point, so it has to be looked up at run time and may be absent.
    if (!getPlatformDisplay)
    {
        c.reason = "eglGetPlatformDisplayEXT is missing";
        return false;
    }
    c.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (c.display == EGL_NO_DISPLAY || !eglInitialize(c.display, &major, &minor))
    {
        c.reason = "no EGL surfaceless display (is libgl1-mesa-dri installed?)";
        return false;
    }
    // EGL starts out with OpenGL ES as the current API; without this call eglCreateContext would
    // not make a desktop GL context.
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        c.reason = "eglBindAPI(EGL_OPENGL_API) failed";
        return false;
    }

    // Without EGL_SURFACE_TYPE the default asks for window surfaces, and surfaceless has none.
    const EGLint configAttribs[] =
    {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
        EGL_NONE
    };
    EGLConfig config = nullptr;
    EGLint numConfigs = 0;
    // eglChooseConfig can succeed with zero matches, so the count is checked as well.
    if (!eglChooseConfig(c.display, configAttribs, &config, 1, &numConfigs) || numConfigs < 1)
    {
        c.reason = "eglChooseConfig found no pbuffer RGBA8 config";
        return false;
    }

    // 4.6 is refused by llvmpipe; the demo needs 4.3 for compute shaders.
    for (int minorVersion = 5; minorVersion >= 3 && c.context == EGL_NO_CONTEXT; minorVersion--)
    {
        // Asks for 4.5, then 4.4, then 4.3, and the loop ends at the first context made. The
        // compatibility profile keeps older state such as GL_POINT_SMOOTH, which the snake test
        // uses.
        const EGLint contextAttribs[] =
        {
            EGL_CONTEXT_MAJOR_VERSION, 4,
            EGL_CONTEXT_MINOR_VERSION, minorVersion,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_NONE
        };
        c.context = eglCreateContext(c.display, config, EGL_NO_CONTEXT, contextAttribs);
    }
    if (c.context == EGL_NO_CONTEXT)
    {
        c.reason = "eglCreateContext failed for OpenGL 4.3..4.5 compatibility";
        return false;
    }
    // The version query and the import setup below need a current context, so this comes before
    // both.
    if (!makeCurrent(c))
    {
        c.reason = "eglMakeCurrent failed";
        return false;
    }

    // glGetString returns null on an error, and a std::string must not be assigned from null.
    const char* version = (const char*)glGetString(GL_VERSION);
    c.version = version ? version : "";
    // The loader is set before the imports are initialised, so that they resolve through EGL.
    platform::setGLProcLoader(eglLoader);
    initGLImports();
    // As every context of the framework: rows of any byte length upload as they are.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return true;
}

} // namespace

//------------------------------------------------------------------------

bool GLTestContext::acquire(std::string* reason)
{
    if (!s_ctx.tried)
    {
        // Set before create runs, so a failure is remembered too: later calls return the stored
        // reason instead of starting over.
        s_ctx.tried = true;
        s_ctx.ok = create(s_ctx);
    }
    else if (s_ctx.ok && eglGetCurrentContext() != s_ctx.context && !makeCurrent(s_ctx))
    {
        // The failure is not stored, so ok stays true and the next acquire tries again.
        if (reason)
            *reason = "eglMakeCurrent failed after another context was current";
        return false;
    }

    if (!s_ctx.ok && reason)
        *reason = s_ctx.reason;
    return s_ctx.ok;
}

//------------------------------------------------------------------------

void GLTestContext::release(void)
{
    // Acts only while our context is current, so one that a test made current in its place is left
    // alone.
    if (s_ctx.ok && eglGetCurrentContext() == s_ctx.context)
        eglMakeCurrent(s_ctx.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

//------------------------------------------------------------------------

const char* GLTestContext::getVersion(void)
{
    // Points into the static record: empty until a context has been created, and owned by the
    // record, so callers must not free it.
    return s_ctx.version.c_str();
}

//------------------------------------------------------------------------

void GLTestContext::bindFramebuffer(int width, int height)
{
    // Frees the previous framebuffer first, so a test can call this again with another size
    // without leaking.
    releaseFramebuffer();
    glGenRenderbuffers(1, &s_ctx.colorRb);
    glBindRenderbuffer(GL_RENDERBUFFER, s_ctx.colorRb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &s_ctx.depthRb);
    glBindRenderbuffer(GL_RENDERBUFFER, s_ctx.depthRb);
    // One packed renderbuffer serves both depth and stencil and is attached below to the combined
    // attachment point.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &s_ctx.fbo);
    // Stays bound for drawing and reading on return, so the test's draws and pixel reads go here.
    glBindFramebuffer(GL_FRAMEBUFFER, s_ctx.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s_ctx.colorRb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_ctx.depthRb);
    // Without a surface the context has no window size to take its viewport from, so it is set
    // here.
    glViewport(0, 0, width, height);
}

//------------------------------------------------------------------------

void GLTestContext::releaseFramebuffer(void)
{
    // A zero name means nothing is allocated, which makes repeated calls harmless, as when both
    // the test and TearDown release.
    if (!s_ctx.fbo)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &s_ctx.fbo);
    glDeleteRenderbuffers(1, &s_ctx.colorRb);
    glDeleteRenderbuffers(1, &s_ctx.depthRb);
    s_ctx.fbo = s_ctx.colorRb = s_ctx.depthRb = 0;
}

//------------------------------------------------------------------------

void GLTest::SetUp()
{
    std::string reason;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so bodies can rely on a
    // current context.
    if (!GLTestContext::acquire(&reason))
        FAIL() << "expected a headless GL context, got none: " << reason;
}

//------------------------------------------------------------------------

void GLTest::TearDown()
{
    // TearDown runs even after a failed SetUp, and without a context no GL call may be made.
    if (!s_ctx.ok)
        return;
    // Has to come before the context is released, since deleting GL objects needs it current.
    GLTestContext::releaseFramebuffer();
    // An error one test leaves must not surface in the next.
    while (glGetError() != GL_NO_ERROR) {}
    // Leaves the thread free for a later test that makes a window's GLX context current.
    GLTestContext::release();
}

//------------------------------------------------------------------------

} // namespace FW
