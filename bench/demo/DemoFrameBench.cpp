// demo/DemoFrameBench.cpp: frames of the demo at fixed moments of its timeline and three sizes, on the headless
// context, with the wall and CPU time of each pass (CPU time counts every thread, the software renderer's too), and
// the wall time of the same frame without the waits that time the passes ("frame without pass clocks").
// BM_DemoFrame first checks that its particles drawn by compute leave the bytes of the plain draws (the picture, the
// G-buffer's diffuse target and the shadow map); BM_DemoFramePlainPoints times the plain draws to compare with.
// Run from the repository root after scripts/content.sh; --benchmark_filter picks moments and sizes.
#include "DemoBenchScene.hpp"

#include "base/Error.hpp"
#include "base/Timer.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace FW;

namespace
{

using Demo = DemoBenchScene;

// What a frame leaves: the picture, the G-buffer's diffuse target and the shadow map, as raw bytes.
std::vector<U8> captureFrame(Demo& d, S32 w, S32 h)
{
    std::vector<U8> bytes((size_t)w * h * (4 + 16 + 4));
    glFinish();
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, d.scene->m_gbuffer->m_diffuse->texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, bytes.data() + (size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, d.scene->m_shadowTexture->texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, bytes.data() + (size_t)w * h * 20);
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

void setComputeDraws(Demo& d, bool on)
{
    d.scene->m_particlePass.m_drawByCompute = on;
}

void setMomentAsPlaced(Demo& d, CameraControls& camera, F64 row, const std::vector<U8>& placed)
{
    setMoment(d, camera, row);
    placeParticles(d.scene->m_textParticles, placed);
}

// The frame at the row from the same placed particles (one frame first, as the timed loop has it), with or
// without the particles drawn by compute.
std::vector<U8> renderMoment(Demo& d, CameraControls& camera, F64 row, S32 w, S32 h, bool compute, const std::vector<U8>& placed)
{
    setComputeDraws(d, compute);
    setMomentAsPlaced(d, camera, row, placed);
    d.scene->m_showDynamicMesh = true;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d.scene->renderFrame(d.gl.get(), camera);
    setMomentAsPlaced(d, camera, row, placed);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d.scene->renderFrame(d.gl.get(), camera);
    std::vector<U8> bytes = captureFrame(d, w, h);
    setComputeDraws(d, true);
    return bytes;
}

void runFrames(benchmark::State& state, bool compute)
{
    Demo& d = demoBenchScene();
    if (!d.ok)
    {
        state.SkipWithError(d.error.c_str());
        return;
    }
    F64 row = (F64)state.range(0);
    S32 w = (S32)state.range(1), h = (S32)state.range(2);
    CameraControls camera(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    camera.m_keepAligned = true;
    camera.m_far = 200.0f;
    setMoment(d, camera, row);
    // One frame first, so that the dynamic mesh has its vertices (the vector-field particles run on them).
    d.scene->m_showDynamicMesh = true;
    // Resizing re-attaches the scene's targets and leaves framebuffer 0 bound, which a headless context lacks:
    // resize first, then bind the frame's target, which renderFrame draws into and restores.
    d.scene->resize(w, h);
    GLTestContext::bindFramebuffer(w, h);
    glViewport(0, 0, w, h);
    // The particles drawn by compute must leave the same bytes as the plain draw.
    setMoment(d, camera, row);
    std::vector<U8> placed = readBuffer(d.scene->m_textParticles->m_particleBuffer);
    std::vector<U8> plain = renderMoment(d, camera, row, w, h, false, placed);
    // FW_DEMO_BENCH_DUMP=folder keeps the plain frame's picture (RGBA8 rows, bottom first) to compare builds with.
    if (const char* folder = std::getenv("FW_DEMO_BENCH_DUMP"))
    {
        std::string path = std::string(folder) + "/row" + std::to_string((int)row) + "_" + std::to_string(w) + "x" +
                           std::to_string(h) + ".rgba";
        if (FILE* f = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(plain.data(), 1, (size_t)w * h * 4, f);
            std::fclose(f);
        }
    }
    std::vector<U8> sorted = compute ? renderMoment(d, camera, row, w, h, true, placed) : plain;
    // Which systems the frame drew by compute (their last draw, the G-buffer's).
    const ParticlePass& pass = d.scene->m_particlePass;
    ParticleSystem* text = d.scene->m_textParticles;
    bool textDrawn = text && text->m_enabled && text->m_numParticles > 0;
    bool fieldDrawn = !d.scene->m_showDynamicMesh && d.vectorField->m_numParticles > 0;
    if (compute && ((textDrawn && !pass.drewByCompute(text)) || (fieldDrawn && !pass.drewByCompute(d.vectorField))))
    {
        state.SkipWithError("expected the particles drawn by compute, got the plain draw");
        GLTestContext::releaseFramebuffer();
        return;
    }
    if (plain != sorted)
    {
        size_t differ = 0;
        for (size_t i = 0; i < plain.size(); i++)
            differ += (plain[i] != sorted[i]);
        std::string message = "expected the compute draws to leave the plain draw's bytes, got " + std::to_string(differ) + " of " +
                              std::to_string(plain.size()) + " bytes different";
        state.SkipWithError(message.c_str());
        GLTestContext::releaseFramebuffer();
        return;
    }
    setMoment(d, camera, row);
    d.scene->m_showDynamicMesh = true;
    d.scene->renderFrame(d.gl.get(), camera);
    setMoment(d, camera, row);
    // Otherwise the first timed pass waits for the warm-up frame, time that belongs to no pass.
    glFinish();

    setComputeDraws(d, compute);
    ScenePassTimes times;
    d.scene->m_passTimes = &times;
    F64 frameCpu = 0.0;
    for (auto _ : state)
    {
        std::clock_t cpu = std::clock();
        // As the demo's frame: the lighting pass covers the target's colour, only its depth is cleared.
        glClear(GL_DEPTH_BUFFER_BIT);
        d.scene->renderFrame(d.gl.get(), camera);
        glFinish();
        frameCpu += (F64)(std::clock() - cpu) / CLOCKS_PER_SEC;
    }
    state.counters["frame cpu_ms"] = frameCpu * 1e3 / (F64)state.iterations();
    d.scene->m_passTimes = nullptr;
    // The same frames as the demo draws them, without the pass clocks' waits between the passes (which keep the
    // software renderer from drawing one pass while the next is set up).
    const S32 unclockedFrames = 8;
    Timer unclocked;
    unclocked.start();
    for (S32 i = 0; i < unclockedFrames; i++)
    {
        glClear(GL_DEPTH_BUFFER_BIT);
        d.scene->renderFrame(d.gl.get(), camera);
        glFinish();
    }
    state.counters["frame without pass clocks ms"] = unclocked.end() * 1e3 / unclockedFrames;
    GLTestContext::releaseFramebuffer();
    for (S32 p = 0; p < ScenePassTimes::NumPasses; p++)
    {
        std::string name = ScenePassTimes::name(p);
        state.counters[name + " ms"] = times.wall[p] * 1e3 / times.frames;
        state.counters[name + " cpu_ms"] = times.cpu[p] * 1e3 / times.frames;
    }
    state.counters["vertices"] = (F64)d.mesh->m_numVertices;
    setComputeDraws(d, true);
}

// The demo's frame, its particles drawn by compute.
void BM_DemoFrame(benchmark::State& state)
{
    runFrames(state, true);
}

// The same frame with each particle draw one plain draw (the same picture), to compare with.
void BM_DemoFramePlainPoints(benchmark::State& state)
{
    runFrames(state, false);
}

// Rows 22 (intro), 85 (first drop), 140 (breakdown, vector-field particles), 225 (outro) at three sizes.
void moments(benchmark::internal::Benchmark* b)
{
    static const int sizes[3][2] = {{640, 480}, {800, 600}, {1280, 720}};
    for (int row : {22, 85, 140, 225})
        for (const auto& size : sizes)
            b->Args({row, size[0], size[1]});
}
BENCHMARK(BM_DemoFrame)->Apply(moments)->ArgNames({"row", "w", "h"})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DemoFramePlainPoints)->Apply(moments)->ArgNames({"row", "w", "h"})->Unit(benchmark::kMillisecond)->Iterations(3);

// A sweep over the timeline at 800x600, rows 4 to 228 every 8 rows, for the mean frame: filter on
// "^BM_DemoFrame(PlainPoints)?Sweep/".
void BM_DemoFrameSweep(benchmark::State& state)
{
    runFrames(state, true);
}

void BM_DemoFramePlainPointsSweep(benchmark::State& state)
{
    runFrames(state, false);
}

void sweep(benchmark::internal::Benchmark* b)
{
    for (int row = 4; row <= 228; row += 8)
        b->Args({row, 800, 600});
}
BENCHMARK(BM_DemoFrameSweep)->Apply(sweep)->ArgNames({"row", "w", "h"})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DemoFramePlainPointsSweep)->Apply(sweep)->ArgNames({"row", "w", "h"})->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
