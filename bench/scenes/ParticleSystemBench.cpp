// scenes/ParticleSystemBench.cpp: GPU time of ParticleSystem::update and ::draw at the demo's 800,000 particles,
// and of the same points drawn as plain sprites, the draw's peer.
// Run from the repository root (shader paths).
// Each iteration ends with glFinish, so the wall time covers the whole GPU work; gpu_ms is the time from issue
// to finish of the timed calls alone.
#include "scenes/compute/ParticleSystem.hpp"
#include "geometry/BvhTriangle.hpp"
#include "geometry/GpuBvh.hpp"
#include "geometry/SplitBvh.hpp"
#include "gpu/GLContext.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace FW;

namespace
{

// Seconds from issuing what fn draws or dispatches until the GL has finished it. A GL_TIME_ELAPSED query
// reads near zero on llvmpipe (the CPU renderer) for compute work, so the clock is taken around glFinish.
template <class F> double gpuSeconds(F fn)
{
    glFinish();
    auto start = std::chrono::steady_clock::now();
    fn();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A text-sized sheet of 1,000 triangles standing in the xy plane around y = 12.
Mesh<MeshVertex>* makeSheet(void)
{
    Mesh<MeshVertex>* mesh = new Mesh<MeshVertex>();
    for (int j = 0; j <= 10; j++)
        for (int i = 0; i <= 50; i++)
        {
            MeshVertex v{};
            v.p = Vec3f(-10.0f + i * 0.4f, 11.0f + j * 0.2f, 0.0f);
            v.n = Vec3f(0.0f, 0.0f, 1.0f);
            mesh->addVertex(v);
        }
    S32 s = mesh->addSubmesh();
    for (int j = 0; j < 10; j++)
        for (int i = 0; i < 50; i++)
        {
            S32 a = j * 51 + i;
            mesh->mutableIndices(s).add(Vec3i(a, a + 1, a + 52));
            mesh->mutableIndices(s).add(Vec3i(a, a + 52, a + 51));
        }
    return mesh;
}

// The box the demo's particles bounce off: a room 40 wide from y = -2 to 30, as a BVH on the GPU.
GpuBvhBuffers makeBoxBvh(void)
{
    static std::vector<BvhTriangle> triangles;
    Mesh<ColoredVertex> box;
    S32 s = box.addSubmesh();
    box.addBox(s, Vec3f(-20.0f, -2.0f, -20.0f), Vec3f(20.0f, 30.0f, 20.0f), Vec4f(1.0f));
    std::vector<const Material*> materials;
    meshToTriangles(box, triangles, materials);
    SplitBvh bvh(&triangles, 16, 4);
    GpuBvh gpu(bvh);
    return gpu.upload();
}

struct Setup
{
    bool ok = false;
    Mesh<MeshVertex>* sheet = nullptr;
    ParticleSystem* system = nullptr;
};

Setup& setup(benchmark::State& state)
{
    static Setup s;
    std::string reason;
    if (!GLTestContext::acquire(&reason))
    {
        state.SkipWithError(("no GL context: " + reason).c_str());
        return s;
    }
    if (!s.ok)
    {
        s.sheet = makeSheet();
        s.system = new ParticleSystem(nullptr, makeBoxBvh(), "shaders/shading_comparison/move_lights.glsl", 800000, s.sheet);
        s.ok = s.system->m_numParticles == 800000;
    }
    if (!s.ok)
        state.SkipWithError("expected 800000 particles");
    return s;
}

void BM_ParticleSystem_Update(benchmark::State& state, F32 offset, F32 explode)
{
    Setup& s = setup(state);
    if (!s.ok)
        return;
    s.system->reset(nullptr);
    s.system->setMotion(offset, explode, 0.0f, true);
    double gpu = 0.0;
    for (auto _ : state)
        gpu += (gpuSeconds([&] { s.system->update(nullptr); }));
    state.counters["gpu_ms"] = gpu * 1e3 / (double)state.iterations();
    state.counters["particles"] = (double)s.system->m_numParticles;
}
BENCHMARK_CAPTURE(BM_ParticleSystem_Update, 800000/translate, 0.5f, 0.0f)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ParticleSystem_Update, 800000/simulate, 0.0f, 1.0f)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ParticleSystem_Draw(benchmark::State& state)
{
    Setup& s = setup(state);
    if (!s.ok)
        return;
    s.system->reset(nullptr);
    s.system->setMotion(0.0f, 0.0f, 0.0f, true);
    GLTestContext::bindFramebuffer(1280, 720);
    glDisable(GL_DEPTH_TEST);
    // World to clip: the sheet (x from -10 to 10, y from 11 to 13) fills the middle of the view.
    Mat4f clip;
    clip.setCol(0, Vec4f(0.09f, 0.0f, 0.0f, 0.0f));
    clip.setCol(1, Vec4f(0.0f, 0.3f, 0.0f, 0.0f));
    clip.setCol(3, Vec4f(0.0f, -3.6f, 0.0f, 1.0f));
    double gpu = 0.0;
    for (auto _ : state)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        gpu += (gpuSeconds([&] { s.system->draw(nullptr, clip); }));
    }
    GLTestContext::releaseFramebuffer();
    state.counters["gpu_ms"] = gpu * 1e3 / (double)state.iterations();
    state.counters["particles"] = (double)s.system->m_numParticles;
}
BENCHMARK(BM_ParticleSystem_Draw)->Name("BM_ParticleSystem_Draw/800000/1280x720")->Unit(benchmark::kMillisecond)->Iterations(10);

// The peer: the same 800,000 points from the same buffer, the same sprite size, the same additive blend into
// the same target, but a trivial program: a transform and one constant colour, no per-point colour, no disc.
const char* const s_spriteVertex =
    "#version 330\n"
    "layout(location = 0) in vec3 positionAttrib;\n"
    "uniform mat4 posToClip;\n"
    "uniform float pointSize;\n"
    "void main() { gl_Position = posToClip * vec4(positionAttrib, 1.0); gl_PointSize = pointSize + 1.0; }\n";
const char* const s_spriteFragment =
    "#version 330\n"
    "layout(location = 0) out vec4 diffuse;\n"
    "void main() { diffuse = vec4(0.8, 0.9, 1.0, 0.3); }\n";

void BM_SpritePoints_Draw(benchmark::State& state)
{
    Setup& s = setup(state);
    if (!s.ok)
        return;
    s.system->reset(nullptr);
    s.system->setMotion(0.0f, 0.0f, 0.0f, true);
    static GLContext::Program* program = new GLContext::Program(s_spriteVertex, s_spriteFragment);
    GLTestContext::bindFramebuffer(1280, 720);
    glDisable(GL_DEPTH_TEST);
    Mat4f clip;
    clip.setCol(0, Vec4f(0.09f, 0.0f, 0.0f, 0.0f));
    clip.setCol(1, Vec4f(0.0f, 0.3f, 0.0f, 0.0f));
    clip.setCol(3, Vec4f(0.0f, -3.6f, 0.0f, 1.0f));
    auto draw = [&] {
        program->use();
        setUniformMat4(program, "posToClip", clip);
        setUniform1f(program, "pointSize", s.system->m_pointSize);
        glEnable(GL_PROGRAM_POINT_SIZE);
        glBindBuffer(GL_ARRAY_BUFFER, s.system->m_particleBuffer);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, ParticleSystem::RecordBytes, (const void*)0);
        glEnableVertexAttribArray(0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glDrawArrays(GL_POINTS, 0, (GLsizei)s.system->m_numParticles);
        glDisable(GL_BLEND);
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisable(GL_PROGRAM_POINT_SIZE);
        glUseProgram(0);
    };
    double gpu = 0.0;
    for (auto _ : state)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        gpu += gpuSeconds(draw);
    }
    GLTestContext::releaseFramebuffer();
    state.counters["gpu_ms"] = gpu * 1e3 / (double)state.iterations();
    state.counters["particles"] = (double)s.system->m_numParticles;
}
BENCHMARK(BM_SpritePoints_Draw)->Name("BM_SpritePoints_Draw/800000/1280x720")->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
