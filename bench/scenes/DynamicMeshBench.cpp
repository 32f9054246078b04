// scenes/DynamicMeshBench.cpp: GPU time of the dynamic mesh's update at the demo's grid, and the GPU prefix sum
// against std::exclusive_scan over the same million values. Run from the repository root (shader paths).
// Each iteration ends with glFinish, so the wall time covers the whole GPU work; gpu_ms is the time from issue
// to finish of the timed calls alone.
#include "scenes/compute/DynamicMesh.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/compute/PrefixSum.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>
#include <random>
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

bool haveGL(benchmark::State& state)
{
    std::string reason;
    if (GLTestContext::acquire(&reason))
        return true;
    state.SkipWithError(("no GL context: " + reason).c_str());
    return false;
}

// The demo's scene with every control in use (two balls, waves, wrinkles, swirl).
void setBusySync(DynamicMesh& mesh)
{
    mesh.m_sync[0] = Vec4f(-3.0f, 2.0f, 1.0f, 4.0f);
    mesh.m_sync[1] = Vec4f(4.0f, -3.0f, -2.0f, 3.0f);
    mesh.m_sync[2] = Vec4f(2.0f, 1.5f, 2.0f, 3.0f);
    mesh.m_sync[3] = Vec4f(1.0f, 4.0f, 2.0f, 1.0f);
}

void BM_DynamicMesh_Update(benchmark::State& state, bool busy)
{
    if (!haveGL(state))
        return;
    static DynamicMesh* mesh = new DynamicMesh(nullptr, Vec4f(-10.0f, -10.0f, -10.0f, 0.3125f), "shaders/tetrahedra_march/scene.glsl");
    for (Vec4f& s : mesh->m_sync)
        s = Vec4f(0.0f);
    if (busy)
        setBusySync(*mesh);
    S32 n = mesh->update(nullptr);
    if (n <= 0 || n % 3 != 0)
    {
        state.SkipWithError("the scene gave no whole triangles");
        return;
    }
    double gpu = 0.0;
    for (auto _ : state)
        gpu += (gpuSeconds([&] { mesh->update(nullptr); }));
    state.counters["gpu_ms"] = gpu * 1e3 / (double)state.iterations();
    state.counters["vertices"] = (double)n;
}
BENCHMARK_CAPTURE(BM_DynamicMesh_Update, demo_grid/rest, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_DynamicMesh_Update, demo_grid/busy, true)->Unit(benchmark::kMillisecond)->Iterations(10);

const S32 ScanValues = 1000000;

std::vector<U32> scanInput(void)
{
    std::mt19937 rng(1);
    std::vector<U32> v(ScanValues);
    for (U32& x : v)
        x = rng() % 37u;
    return v;
}

void BM_GpuPrefixSum_Scan(benchmark::State& state)
{
    if (!haveGL(state))
        return;
    initGpuPrefixSum(nullptr, "shaders/compute/prefix_scan.glsl", "shaders/compute/prefix_block_add.glsl");
    std::vector<U32> input = scanInput();
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    auto upload = [&] {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[0]);
        glBufferData(GL_SHADER_STORAGE_BUFFER, ScanValues * 4, input.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
        glBufferData(GL_SHADER_STORAGE_BUFFER, 1025 * 4, nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    };

    // Checked once against the CPU before timing.
    upload();
    gpuPrefixSum(nullptr, buffers[0], buffers[1], ScanValues);
    std::vector<U32> got(ScanValues), want(ScanValues);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[0]);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, ScanValues * 4, got.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    std::exclusive_scan(input.begin(), input.end(), want.begin(), 0u);
    if (got != want)
    {
        state.SkipWithError("GPU scan differs from std::exclusive_scan");
        return;
    }

    // In place: each timed run scans the last run's output, which costs the same.
    double gpu = 0.0;
    for (auto _ : state)
        gpu += (gpuSeconds([&] { gpuPrefixSum(nullptr, buffers[0], buffers[1], ScanValues); }));
    glDeleteBuffers(2, buffers);
    state.counters["gpu_ms"] = gpu * 1e3 / (double)state.iterations();
    state.SetItemsProcessed(state.iterations() * ScanValues);
}
// No fixed iteration count: that would append "/iterations:N" to the name and part it from its peer's row.
BENCHMARK(BM_GpuPrefixSum_Scan)->Name("BM_GpuPrefixSum_Scan/1000000")->Unit(benchmark::kMillisecond);

void BM_StdExclusiveScan(benchmark::State& state)
{
    std::vector<U32> input = scanInput();
    std::vector<U32> out(ScanValues);
    for (auto _ : state)
    {
        std::exclusive_scan(input.begin(), input.end(), out.begin(), 0u);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScanValues);
}
BENCHMARK(BM_StdExclusiveScan)->Name("BM_StdExclusiveScan/1000000")->Unit(benchmark::kMillisecond);

} // namespace
