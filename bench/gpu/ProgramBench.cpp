// gpu/ProgramBench.cpp: program-cache lookups against std::unordered_map<std::string, ...> with the real ids.
#include "gpu/GLContext.hpp"
#include "platform/GLLoader.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// The ids the framework and the demo's scenes store programs under.
const char* const s_ids[] =
{
    "GLContext::drawVG", "GLContext::drawString", "GLContext::drawTexture", "CommonControls::drawPanel",
    "MeshBase::draw_generic", "MeshBase::draw_gouraud", "gaus_blur_1_pass", "render_particles_txt",
    "forward_shading", "shadow_map", "ssao", "gbuffer_fill", "marching_tets", "prefix_sum",
    "particles_update", "vector_field",
};
// The array size divided by the element size gives 16, so an id added to the list reaches both
// tables and every loop without another edit.
const int s_numIds = (int)(sizeof(s_ids) / sizeof(s_ids[0]));

// Set only once the context exists and both tables agree. A failed attempt leaves it false, so the
// next benchmark tries the whole setup again.
bool s_ready = false;
// Holds the same Program pointers that setProgram receives. Nothing here deletes them, so they
// stay valid for every benchmark in the run.
std::unordered_map<std::string, FW::GLContext::Program*> s_map;

void* eglLoader(const char* name) { return (void*)eglGetProcAddress(name); }

// A headless context, one real program per id in both tables.
bool setUp(void)
{
    if (s_ready)
        return true;
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    // A missing extension function becomes EGL_NO_DISPLAY, so the single test below covers both
    // failures.
    EGLDisplay display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    EGLint major, minor, num = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
        return false;
    const EGLint configAttribs[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    EGLConfig config;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &num) || num < 1)
        return false;
    const EGLint contextAttribs[] = { EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE };
    EGLContext ctx = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx))
        return false;
    // The order matters: the context is already current when the loader is installed, and the
    // loader is in place before staticInit and the first Program.
    FW::platform::setGLProcLoader(eglLoader);
    FW::GLContext::staticInit();

    for (int i = 0; i < s_numIds; i++)
    {
        // Each id gets its own object although the shader sources are identical. The pointer
        // comparison below can therefore tell a right entry from a wrong one.
        auto* prog = new FW::GLContext::Program("void main() { gl_Position = vec4(0.0); }", "void main() { gl_FragColor = vec4(1.0); }", true);
        FW::GLContext::setProgram(s_ids[i], prog);
        s_map[s_ids[i]] = prog;
    }
    // Both tables must answer alike before anything is timed.
    for (int i = 0; i < s_numIds; i++)
        if (FW::GLContext::getProgram(s_ids[i]) != s_map[s_ids[i]] || !s_map[s_ids[i]])
            return false;
    s_ready = true;
    return true;
}

//------------------------------------------------------------------------
// Lookups with keys made once, as a caller holding its id would do.

void BM_GLContext_GetProgram_prebuilt(benchmark::State& state)
{
    if (!setUp()) { state.SkipWithError("no headless GL context"); return; }
    // Converting the ids here keeps string construction out of the loop, which then times hashing,
    // comparing and fetching.
    std::vector<FW::String> ids(s_ids, s_ids + s_numIds);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FW::GLContext::getProgram(ids[i]));
        // Walks the ids in turn, 15 wrapping to 0, so that no single key is looked up repeatedly.
        // The other three loops step the same way, which keeps this small cost equal between them.
        i = (i + 1) % s_numIds;
    }
}
BENCHMARK(BM_GLContext_GetProgram_prebuilt)->Name("BM_GLContext_GetProgram/prebuilt");

void BM_UnorderedMap_Find_prebuilt(benchmark::State& state)
{
    if (!setUp()) { state.SkipWithError("no headless GL context"); return; }
    std::vector<std::string> ids(s_ids, s_ids + s_numIds);
    int i = 0;
    for (auto _ : state)
    {
        auto it = s_map.find(ids[i]);
        // Reads the pointer out of the entry, so that the map delivers the same result as
        // getProgram. DoNotOptimize keeps the compiler from dropping a lookup whose result is
        // unused.
        benchmark::DoNotOptimize(it == s_map.end() ? nullptr : it->second);
        i = (i + 1) % s_numIds;
    }
}
BENCHMARK(BM_UnorderedMap_Find_prebuilt)->Name("BM_UnorderedMap_Find/prebuilt");

//------------------------------------------------------------------------
// Lookups from a literal, as every drawing routine writes them: the key string is built per call.

void BM_GLContext_GetProgram_literal(benchmark::State& state)
{
    if (!setUp()) { state.SkipWithError("no headless GL context"); return; }
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FW::GLContext::getProgram(s_ids[i]));
        i = (i + 1) % s_numIds;
    }
}
BENCHMARK(BM_GLContext_GetProgram_literal)->Name("BM_GLContext_GetProgram/literal");

void BM_UnorderedMap_Find_literal(benchmark::State& state)
{
    if (!setUp()) { state.SkipWithError("no headless GL context"); return; }
    int i = 0;
    for (auto _ : state)
    {
        // The map's find takes a std::string, so each call builds a temporary from the literal. An
        // id too long for the string's inline buffer also costs a heap allocation.
        auto it = s_map.find(s_ids[i]);
        benchmark::DoNotOptimize(it == s_map.end() ? nullptr : it->second);
        i = (i + 1) % s_numIds;
    }
}
BENCHMARK(BM_UnorderedMap_Find_literal)->Name("BM_UnorderedMap_Find/literal");

} // namespace
