// demo/FrameSweepBench.cpp: the demo's frame over its timeline (rows 4 to 228, every 8, and 22, 85, 140, 225), with the
// wall and CPU time of each pass, from fixed seeds: the SSAO kernel, its sample offsets and the greetings' placed
// particles (kept in FW_FRAME_PARTICLES, default /tmp/fw_frame_particles, made on the first run) are the same in
// every run and every build. With FW_FRAME_DUMP=dir each moment first writes what its frame leaves (the picture,
// the G-buffer's targets, the shadow map and the dynamic mesh's vertices) to dir, to compare two builds byte for byte.
// Runs only with FW_FRAME_SWEEP=1, from the repository root after scripts/content.sh.
#include "DemoBenchScene.hpp"

#include "base/Error.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace FW;

namespace
{

using Demo = DemoBenchScene;

// Each greeting's placed particles, the same in every run and build.
std::vector<std::vector<U8>> s_placed;

bool readFile(const std::string& path, std::vector<U8>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    out.resize((size_t)n);
    bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

void writeFile(const std::string& path, const std::vector<U8>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

const char* envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? v : fallback;
}

// The shared content with fixed seeds: the SSAO kernel, the shadow and defocus offsets, and the greetings' placed
// particles, made once and kept in FW_FRAME_PARTICLES.
Demo& demo(void)
{
    Demo& d = demoBenchScene();
    static bool seeded = false;
    if (!d.ok || seeded)
        return d;
    seeded = true;
    d.scene->m_ssaoKernel = SsaoKernel(16, 0x5eed1234u);
    {
        std::vector<Vec2f> samples;
        for (U32 call = 0; call < 4; call++)
            for (const Vec2f& p : generateLdSamples(2, 0x1000u + call))
                samples.push_back(p * 2.0f - 1.0f);
        GLContext::Program* prog = GLContext::getProgram(d.scene->m_ssaoProgram.c_str());
        prog->use();
        glUniform2fv(prog->getUniformLoc("ldSamples"), 16, &samples[0].x);
    }
    std::string particleDir = envOr("FW_FRAME_PARTICLES", "/tmp/fw_frame_particles");
    std::error_code ec;
    std::filesystem::create_directories(particleDir, ec);
    for (size_t index = 0; index < d.texts.size(); index++)
    {
        ParticleSystem* p = d.texts[index];
        std::string file = particleDir + "/text" + std::to_string(index) + ".bin";
        std::vector<U8> bytes;
        if (!readFile(file, bytes))
        {
            p->reset(d.gl.get());
            bytes = readBuffer(p->m_particleBuffer);
            writeFile(file, bytes);
        }
        s_placed.push_back(bytes);
    }
    return d;
}

// The scene at the row from the fixed placement.
void setPlacedMoment(Demo& d, CameraControls& camera, F64 row)
{
    setMoment(d, camera, row);
    for (size_t index = 0; index < d.texts.size(); index++)
        if (d.texts[index] == d.scene->m_textParticles)
            placeParticles(d.texts[index], s_placed[index]);
}

std::vector<U8> readTexture(GLuint texture, GLenum format, S32 bytes)
{
    std::vector<U8> out((size_t)bytes);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

void dumpFrame(Demo& d, const std::string& prefix, S32 w, S32 h)
{
    glFinish();
    std::vector<U8> rgba((size_t)w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    writeFile(prefix + ".rgba", rgba);
    GBuffer* g = d.scene->m_gbuffer;
    writeFile(prefix + ".diffuse", readTexture(g->m_diffuse->texture, GL_RGBA, w * h * 16));
    writeFile(prefix + ".normal", readTexture(g->m_normal->texture, GL_RGBA, w * h * 16));
    writeFile(prefix + ".position", readTexture(g->m_position->texture, GL_RGBA, w * h * 16));
    writeFile(prefix + ".depth", readTexture(g->m_depthColor->texture, GL_RED, w * h * 4));
    writeFile(prefix + ".shadow", readTexture(d.scene->m_shadowTexture->texture, GL_RED, w * h * 4));
    writeFile(prefix + ".verts", readBuffer(d.mesh->m_vertexBuffer, (S64)d.mesh->m_numVertices * 64));
}

void BM_FrameSweep(benchmark::State& state)
{
    Demo& d = demo();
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
    d.scene->resize(w, h);
    GLTestContext::bindFramebuffer(w, h);
    glViewport(0, 0, w, h);

    // One frame with the mesh first (the vector-field particles run on its vertices), then the moment's frame.
    setPlacedMoment(d, camera, row);
    d.scene->m_showDynamicMesh = true;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d.scene->renderFrame(d.gl.get(), camera);
    setPlacedMoment(d, camera, row);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    d.scene->renderFrame(d.gl.get(), camera);
    const char* dumpDir = std::getenv("FW_FRAME_DUMP");
    if (dumpDir && *dumpDir)
        dumpFrame(d, std::string(dumpDir) + "/" + std::to_string((int)row) + "_" + std::to_string(w) + "x" + std::to_string(h), w, h);
    // The frame before must be done before the clock starts.
    glFinish();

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
    d.scene->m_passTimes = nullptr;
    GLTestContext::releaseFramebuffer();
    state.counters["frame cpu_ms"] = frameCpu * 1e3 / (F64)state.iterations();
    for (S32 p = 0; p < ScenePassTimes::NumPasses; p++)
    {
        std::string name = ScenePassTimes::name(p);
        state.counters[name + " ms"] = times.wall[p] * 1e3 / times.frames;
        state.counters[name + " cpu_ms"] = times.cpu[p] * 1e3 / times.frames;
    }
    state.counters["vertices"] = (F64)d.mesh->m_numVertices;
}

void rows(benchmark::internal::Benchmark* b)
{
    static const int sizes[2][2] = {{800, 600}, {640, 480}};
    for (const auto& size : sizes)
    {
        for (int row = 4; row <= 228; row += 8)
            b->Args({row, size[0], size[1]});
        for (int row : {22, 85, 140, 225})
            b->Args({row, size[0], size[1]});
    }
}
// Only with FW_FRAME_SWEEP set (66 moments are too many for every benchmark run); FW_FRAME_ITERATIONS frames per
// moment, 2 by default.
bool registerSweep(void)
{
    if (!std::getenv("FW_FRAME_SWEEP"))
        return false;
    const char* v = std::getenv("FW_FRAME_ITERATIONS");
    benchmark::IterationCount iterations = (v && std::atoi(v) > 0) ? std::atoi(v) : 2;
    benchmark::RegisterBenchmark("BM_FrameSweep", BM_FrameSweep)->Apply(rows)->ArgNames({"row", "w", "h"})
        ->Unit(benchmark::kMillisecond)->Iterations(iterations);
    return true;
}
const bool s_sweepRegistered = registerSweep();

} // namespace
