// bench/gpu/ImportBench.cpp: a GL call through the import table's wrapper against the same call through a raw function pointer.
#include "base/Imports.hpp"
#include "platform/GLLoader.hpp"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

using namespace FW;

namespace
{

void* eglLoader(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// A surfaceless EGL context (no X server), made once; false when none can be had.
bool makeContext(void)
{
    static int state = 0; // 0 untried, 1 ok, -1 failed
    if (state)
        return state > 0;
    state = -1;
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return false;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
        return false;
    const EGLint configAttribs[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    EGLConfig config = nullptr;
    EGLint numConfigs = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &numConfigs) || numConfigs < 1)
        return false;
    const EGLint contextAttribs[] =
    {
        EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE
    };
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return false;
    state = 1;
    return true;
}

bool useRealGL(benchmark::State& state)
{
    if (!makeContext())
    {
        state.SkipWithError("no EGL surfaceless context");
        return false;
    }
    deinitImports();
    platform::setGLProcLoader(&eglLoader);
    initGLImports();
    if (!isAvailable_glUniform1i())
    {
        state.SkipWithError("glUniform1i is not available");
        return false;
    }
    return true;
}

// glUniform1i with location -1 is a call that the driver accepts and drops at once, so the
// call path itself is most of what is timed.
void BM_Imports_Wrapper_GL(benchmark::State& state)
{
    if (!useRealGL(state))
        return;
    for (auto _ : state)
        for (int k = 0; k < 256; k++)
            glUniform1i(-1, k);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Imports_Wrapper_GL);

void BM_RawPointer_GL(benchmark::State& state)
{
    if (!useRealGL(state))
        return;
    PFNGLUNIFORM1IPROC raw = reinterpret_cast<PFNGLUNIFORM1IPROC>(eglGetProcAddress("glUniform1i"));
    benchmark::DoNotOptimize(raw);
    for (auto _ : state)
        for (int k = 0; k < 256; k++)
            raw(-1, k);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RawPointer_GL);

// The wrapper's own cost, without a driver: an empty function behind a fake loader.
int s_counter = 0;
void emptyUniform(GLint, GLint v) { s_counter += v; }
const GLubyte* fakeGetString(GLenum name) { return reinterpret_cast<const GLubyte*>(name == GL_VERSION ? "4.5" : ""); }
void fakeGetIntegerv(GLenum, GLint* v) { *v = 0; }
void* fakeLoader(const char* name)
{
    if (!strcmp(name, "glGetString"))
        return reinterpret_cast<void*>(&fakeGetString);
    if (!strcmp(name, "glGetIntegerv"))
        return reinterpret_cast<void*>(&fakeGetIntegerv);
    return reinterpret_cast<void*>(&emptyUniform);
}

void BM_Imports_Wrapper_Empty(benchmark::State& state)
{
    deinitImports();
    platform::setGLProcLoader(&fakeLoader);
    initGLImports();
    if (!isAvailable_glUniform1i())
    {
        state.SkipWithError("fake glUniform1i is not available");
        return;
    }
    for (auto _ : state)
        for (int k = 0; k < 256; k++)
            glUniform1i(-1, k);
    benchmark::DoNotOptimize(s_counter);
    state.SetItemsProcessed(state.iterations() * 256);
    deinitImports();
}
BENCHMARK(BM_Imports_Wrapper_Empty);

void BM_RawPointer_Empty(benchmark::State& state)
{
    void (*volatile slot)(GLint, GLint) = &emptyUniform;
    for (auto _ : state)
    {
        void (*raw)(GLint, GLint) = slot; // read once per batch, as a caller that kept the pointer would
        for (int k = 0; k < 256; k++)
            raw(-1, k);
    }
    benchmark::DoNotOptimize(s_counter);
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RawPointer_Empty);

} // namespace
