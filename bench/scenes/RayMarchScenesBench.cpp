// scenes/RayMarchScenesBench.cpp: one frame of the height-map, ray-march and procedural-texture scenes at 800 x 600,
// the full 400 x 400 triangulation with its export, the full default-volume march with its export, and the OBJ
// number formatting against snprintf "%g". Run from the repository root (shader and asset paths), after
// scripts/content.sh. Each timed call ends with glFinish, so the wall time covers the GPU (llvmpipe) work.
#include "scenes/HeightMapScene.hpp"
#include "scenes/core/ObjText.hpp"
#include "scenes/ProceduralTextureScene.hpp"
#include "scenes/RayMarchScene.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace FW;

namespace
{

// Measures whole scene frames, mesh extraction with OBJ export, and the number formatting that
// such exports rest on. The frame benchmarks each acquire a GL context, build a scene and pass a
// draw callback to timeFrames, which does the warm-up and the timed loop. The two export
// benchmarks run their own loops, because they split each iteration into an extraction and an
// export time. The last two need no GL and format the same random floats in two ways.
const Vec2i FrameSize(800, 600);

// On failure the state is already marked as skipped with the reason, so a caller only has to
// return before making any GL call.
bool haveGL(benchmark::State& state)
{
    std::string reason;
    if (GLTestContext::acquire(&reason))
        return true;
    state.SkipWithError(("no GL context: " + reason).c_str());
    return false;
}

// Only the direction to the target is kept, not its distance, so position and target must differ
// for normalize to have a direction to work on.
CameraControls camera(Vec3f position, Vec3f target)
{
    CameraControls c(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    c.m_position = position;
    c.m_forward = normalize(target - position);
    c.m_up = Vec3f(0.0f, 1.0f, 0.0f);
    return c;
}

template <class F> void timeFrames(benchmark::State& state, F draw)
{
    GLTestContext::bindFramebuffer(FrameSize.x, FrameSize.y);
    glViewport(0, 0, FrameSize.x, FrameSize.y);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // One frame is drawn and finished before timing, so work done only on first use stays out of
    // the measured frames.
    draw();
    glFinish();
    for (auto _ : state)
    {
        draw();
        // GL calls may return before their work is done; without this wait an iteration could time
        // little more than issuing the commands.
        glFinish();
    }
}

void BM_HeightMapScene_Frame(benchmark::State& state)
{
    if (!haveGL(state))
        return;
    // Declared before the scene, so it is destroyed after it: locals go in reverse order, and the
    // scene was built with a pointer to this context.
    GLContext gl(FrameSize);
    HeightMapScene scene("shaders/raymarch/terrain.glsl", "assets/terrain_height.png", &gl);
    CameraControls cam = camera(Vec3f(100.0f, 70.0f, 100.0f), Vec3f(200.0f, 35.0f, 200.0f));
    timeFrames(state, [&] { scene.renderFrame(&gl, FrameSize, cam); });
}
BENCHMARK(BM_HeightMapScene_Frame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RayMarchScene_Frame(benchmark::State& state)
{
    if (!haveGL(state))
        return;
    GLContext gl(FrameSize);
    RayMarchScene scene("shaders/raymarch/kalvoria.glsl", &gl);
    CameraControls cam = camera(Vec3f(14.0f, 6.0f, 18.0f), Vec3f(-1.9f, 2.5f, -0.3f));
    timeFrames(state, [&] { scene.renderFrame(&gl, FrameSize, cam); });
}
BENCHMARK(BM_RayMarchScene_Frame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProceduralTextureScene_Frame(benchmark::State& state)
{
    if (!haveGL(state))
        return;
    GLContext gl(FrameSize);
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // The null pointer allocates storage without filling it. The size matches the one given to the
    // scene below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FrameSize.x, FrameSize.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ProceduralTextureScene scene("shaders/raymarch/procedural_marble.glsl", &gl, FrameSize, target);
    timeFrames(state, [&] { scene.renderToTexture(&gl); });
    glDeleteTextures(1, &target);
}
BENCHMARK(BM_ProceduralTextureScene_Frame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HeightMapScene_TriangulateAndExport(benchmark::State& state)
{
    if (!haveGL(state))
        return;
    GLContext gl(FrameSize);
    HeightMapScene scene("shaders/raymarch/terrain.glsl", "assets/terrain_height.png", &gl);
    std::string path = "build/terrain_bench.obj";
    size_t n = 0;
    double triangulate = 0.0, exportTime = 0.0;
    for (auto _ : state)
    {
        // Three clock readings split the iteration: t0 to t1 is the triangulation, t1 to t2 the
        // export. Freeing the vertex vector comes after t2, so it counts in the wall time but in
        // neither counter. There is no warm-up run here, so first-use costs fall into the first
        // iteration.
        auto t0 = std::chrono::steady_clock::now();
        std::vector<HeightMapScene::Vertex> v = scene.triangulate(&gl);
        auto t1 = std::chrono::steady_clock::now();
        HeightMapScene::exportObj(v, path);
        auto t2 = std::chrono::steady_clock::now();
        triangulate += std::chrono::duration<double>(t1 - t0).count();
        exportTime += std::chrono::duration<double>(t2 - t1).count();
        n = v.size();
    }
    // Each iteration exports to the same path, so one removal after the loop is enough.
    std::remove(path.c_str());
    state.counters["vertices"] = (double)n;
    state.counters["triangulate_ms"] = triangulate * 1e3 / (double)state.iterations();
    state.counters["export_ms"] = exportTime * 1e3 / (double)state.iterations();
}
BENCHMARK(BM_HeightMapScene_TriangulateAndExport)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RayMarchScene_MarchAndExport(benchmark::State& state)
{
    if (!haveGL(state))
        return;
    GLContext gl(FrameSize);
    RayMarchScene scene("shaders/raymarch/kalvoria.glsl", &gl);
    std::string path = "build/out_bench.obj";
    size_t n = 0;
    double march = 0.0, exportTime = 0.0;
    // Timed in the same two parts as the triangulation above, but with a single iteration, so the
    // averages below are that one run.
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<RayMarchScene::Vertex> v = scene.marchTetrahedra(&gl);
        auto t1 = std::chrono::steady_clock::now();
        RayMarchScene::exportObj(v, path);
        auto t2 = std::chrono::steady_clock::now();
        march += std::chrono::duration<double>(t1 - t0).count();
        exportTime += std::chrono::duration<double>(t2 - t1).count();
        n = v.size();
    }
    std::remove(path.c_str());
    state.counters["vertices"] = (double)n;
    state.counters["march_ms"] = march * 1e3 / (double)state.iterations();
    state.counters["export_ms"] = exportTime * 1e3 / (double)state.iterations();
}
BENCHMARK(BM_RayMarchScene_MarchAndExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// Number formatting for the exports: std::to_chars (ours) against snprintf "%g", the same text.
std::vector<F32> exportFloats(void)
{
    // The fixed seed gives both formatting benchmarks the same 2,880,000 values, three for each of
    // 960,000 vertices, so their times can be compared.
    std::mt19937 rng(7);
    std::uniform_real_distribution<F32> d(-500.0f, 500.0f);
    std::vector<F32> v(960000 * 3);
    for (F32& x : v)
        x = d(rng);
    return v;
}

void BM_ObjFloats_ToChars(benchmark::State& state)
{
    std::vector<F32> v = exportFloats();
    std::string out;
    for (auto _ : state)
    {
        // Clearing a std::string keeps its capacity in practice, so after the first pass the loop
        // measures formatting rather than reallocation.
        out.clear();
        for (F32 x : v)
        {
            appendObjFloat(out, x);
            // Matches the space in the peer's "%g " format, so both build text of the same shape.
            out += ' ';
        }
        benchmark::DoNotOptimize(out.data());
    }
    // After the loop the string holds the last pass; every pass writes the same text, so its size
    // times the iterations is the total.
    state.SetBytesProcessed((int64_t)out.size() * state.iterations());
}
BENCHMARK(BM_ObjFloats_ToChars)->Unit(benchmark::kMillisecond);

void BM_ObjFloats_Snprintf(benchmark::State& state)
{
    std::vector<F32> v = exportFloats();
    std::string out;
    for (auto _ : state)
    {
        out.clear();
        char buf[32];
        for (F32 x : v)
        {
            // The count n leaves out the terminating zero, so append takes just the text and its
            // space: -123.456 gives n = 9. With six significant digits at most, "%g" stays well
            // inside the 32 bytes.
            int n = std::snprintf(buf, sizeof(buf), "%g ", (double)x);
            out.append(buf, (size_t)n);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)out.size() * state.iterations());
}
BENCHMARK(BM_ObjFloats_Snprintf)->Unit(benchmark::kMillisecond);

} // namespace
